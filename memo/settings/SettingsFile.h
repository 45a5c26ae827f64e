#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace forms {

// The text of a settings file: "[section]" lines, each followed by its
// "key=value" lines, in the INI form that the toolkit's own settings class
// writes and reads (its escapes for keys and values, quotes, lists, ";"
// comments). A change rewrites the value of the one line it concerns, or adds
// one line, and leaves every other byte as it was: comments, lines that are
// not understood, a byte-order mark, text that is not UTF-8.
class SettingsFile {
public:
    explicit SettingsFile(QByteArray contents = {});

    const QByteArray& contents() const { return bytes; }

    // The value of the key in the section; the last one when the key is there
    // more than once. A list of values (commas outside quotes) reads as its
    // elements joined by ", ".
    std::optional<QString> value(const QString& section, const QString& key) const;
    // Creates or overwrites the key: its last line gets the new value, or a
    // new line goes at the end of the section's last part, or a new section
    // at the end of the file.
    void setValue(const QString& section, const QString& key, const QString& value);

    // How keys and values are written in the file.
    static QByteArray escapedKey(const QString& key);
    static QByteArray escapedValue(const QString& value);

private:
    struct Entry {
        QString section;
        // The header line that the entry follows; -1 before the first one.
        int part;
        QString key;
        QString value;
        // Where the value is written, and where the entry's line ends (its
        // line break, or the end of the file).
        qsizetype valueStart;
        qsizetype valueEnd;
        qsizetype lineEnd;
    };
    struct Header {
        QString section;
        qsizetype lineEnd;
    };

    void parse();
    qsizetype lineEndFrom(qsizetype position) const;
    qsizetype afterLineBreak(qsizetype lineEnd) const;
    void parseValue(qsizetype position, Entry& entry) const;
    static QString sectionName(const QByteArray& text);
    static QString unescapedKey(const QByteArray& text);

    QByteArray bytes;
    std::vector<Entry> entries;
    std::vector<Header> headers;
    // The file's own line break, for the lines it gets.
    QByteArray lineBreak;
};

} // namespace forms

#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

namespace com {

// The per-user class registry: keys named by paths ("CLSID\{...}\ProgID"),
// each with named text values ("@" is the key's own value). Kept as a
// person-readable text file, one section per key, in the user's data folder.
//
// The file is someone else's as much as ours: it is rewritten line for line,
// so that comments, lines this reader does not understand and bytes that are
// not UTF-8 come back exactly as they were, and a change touches only the
// lines of the value it is about.
class Registry {
public:
    // $XDG_DATA_HOME/components/registry.ini, XDG_DATA_HOME read at each call
    // (~/.local/share when unset or not absolute).
    static QString filePath();
    // Far more than any set of components registers; a larger file is not
    // read, so that nobody can make a host spend its memory on it.
    static constexpr qsizetype largestFile = 1024 * 1024;

    // The file's keys as they stand; empty when there is no file. Raises
    // vb::Error when the file cannot be read, is not a file, is larger than
    // largestFile, or is one that another user may have written (the file or
    // its folder theirs, or open to others' writing): the file decides which
    // library a host loads.
    static Registry read();
    // Reads, changes and writes the file under a lock, so that two programs
    // registering at once keep each other's entries. The file is written
    // anew, this user's and mode 0600, whenever it changes or is not so; its
    // folder is made mode 0700, or made so when others may write in it.
    // Raises vb::Error when the file cannot be read or written, or when the
    // new text would not read back as the change left it; the file is then as
    // it was.
    static void update(const std::function<void(Registry&)>& change);

    bool hasKey(const QString& key) const;
    // The value, or nothing when the key or the value is absent; an empty name
    // is the key's own value.
    std::optional<QString> value(const QString& key, const QString& name = {}) const;
    QStringList valueNames(const QString& key) const;
    // Keys directly below `key`, by their last part.
    QStringList subKeys(const QString& key) const;
    QStringList keys() const;

    // Raises 5 for a key, name or value that would not read back as given
    // (line breaks; ']' in a key, '=' in a name; a name that would read as a
    // comment or a section).
    void createKey(const QString& key);
    void setValue(const QString& key, const QString& name, const QString& value);
    void removeValue(const QString& key, const QString& name);
    // The key alone, when it has no values and no keys below it.
    bool removeKeyIfEmpty(const QString& key);

    // The file's text.
    QByteArray text() const;
    static Registry fromText(const QByteArray& text);

private:
    enum class LineKind { Other, Header, Value };
    // One line of the file, as text that keeps any byte that is not UTF-8.
    struct Line {
        QString text;
        bool carriageReturn = false; // ended by "\r\n"
        LineKind kind = LineKind::Other;
        QString path;    // a section header's key, as written
        QString section; // folded key of the section a header opens or a value is in
        QString name;    // a value line's name, "@" for the key's own
        QString value;
    };
    struct Key {
        QString path;
        QMap<QString, QString> values; // by value name, "@" for the key's own
        bool operator==(const Key&) const = default;
    };

    static Line textLine(const QString& text, bool carriageReturn);
    static Line parseLine(const QString& text);
    void reindex();
    // Index of the line after which a new value of the key `folded` goes.
    qsizetype insertionPoint(const QString& folded) const;

    QList<Line> lines;
    bool finalNewline = true;
    // By path folded to lower case: keys are found whatever their case.
    QMap<QString, Key> entries;
};

} // namespace com

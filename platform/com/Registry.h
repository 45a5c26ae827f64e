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
class Registry {
public:
    // $XDG_DATA_HOME/components/registry.ini, XDG_DATA_HOME read at each call
    // (~/.local/share when unset or not absolute).
    static QString filePath();

    // The file's keys as they stand; empty when there is no file. Raises
    // vb::Error when the file cannot be read.
    static Registry read();
    // Reads, changes and writes the file under a lock, so that two programs
    // registering at once keep each other's entries. Raises vb::Error when the
    // file cannot be written; the file is then as it was.
    static void update(const std::function<void(Registry&)>& change);

    bool hasKey(const QString& key) const;
    // The value, or nothing when the key or the value is absent; an empty name
    // is the key's own value.
    std::optional<QString> value(const QString& key, const QString& name = {}) const;
    QStringList valueNames(const QString& key) const;
    // Keys directly below `key`, by their last part.
    QStringList subKeys(const QString& key) const;
    QStringList keys() const;

    // Keys and value names cannot hold line breaks, keys no ']' and value
    // names no '='; values no line breaks. Raises 5 for those.
    void createKey(const QString& key);
    void setValue(const QString& key, const QString& name, const QString& value);
    void removeValue(const QString& key, const QString& name);
    // The key alone, when it has no values and no keys below it.
    bool removeKeyIfEmpty(const QString& key);

    // The file's text.
    QByteArray text() const;
    static Registry fromText(const QByteArray& text);

private:
    struct Key {
        QString path;
        QMap<QString, QString> values; // by value name, "@" for the key's own
    };
    // By path folded to lower case: keys are found whatever their case.
    QMap<QString, Key> entries;
};

} // namespace com

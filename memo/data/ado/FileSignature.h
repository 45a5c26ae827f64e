#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace ado {

// What tells a store's file, as a connection left it, from the same file
// changed since by anyone: where it lies (device and inode), its size, the
// times of its last change of contents and of state to the nanosecond (the
// latter no program can set back), and its database header, whose counters
// move with the commits written into it.
class FileSignature {
public:
    // The file at `path` as it is now; none when it cannot be read.
    static std::optional<FileSignature> of(const QString& path);
    // The same, once the clock that stamps the file's changes has moved past
    // its times, so that any later change gives it other times; none when
    // the clock does not get there within a few ticks (set back meanwhile).
    static std::optional<FileSignature> settled(const QString& path);

    // One line per field, for a file of its own; a text that is not exactly
    // such lines is no signature.
    QByteArray text() const;
    static std::optional<FileSignature> fromText(const QByteArray& text);

    bool operator==(const FileSignature&) const = default;

    // The length of the database header kept.
    static constexpr int headerSize = 100;

private:
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modified = 0;
    qint64 changed = 0;
    QByteArray header;
};

} // namespace ado

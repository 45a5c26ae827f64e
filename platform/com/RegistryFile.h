#pragma once

#include <QByteArray>
#include <QString>
#include <sys/stat.h>

class QLockFile;

namespace com {

// The class registry's file on the disk: where it is, reading it within its
// size, telling whether it may be trusted, and writing it as a private file.
// Every failure raises vb::Error with a French description.
class RegistryFile {
public:
    static constexpr qint32 errPermissionDenied = 70;
    static constexpr qint32 errPathFileAccess = 75;

    // $XDG_DATA_HOME/components/registry.ini.
    static QString path();
    static QString folderOf(const QString& path);

    struct Contents {
        bool exists = false;
        struct stat status = {};
        QByteArray bytes;
    };
    // The file's bytes; nothing when there is no file. A file that is not a
    // plain file, or larger than `largest`, is refused.
    static Contents read(const QString& path, qsizetype largest);
    // Refuses a file that another user may have written (the file or its
    // folder theirs, or open to others' writing).
    static void checkTrusted(const QString& path, const struct stat& file);
    // The registry's folder, made or kept so that only this user can change
    // what is in it.
    static void prepareFolder(const QString& folder);
    // Replaces the file by `bytes`, this user's and mode 0600.
    static void write(const QString& path, const QByteArray& bytes);
    // The lock that keeps two programs from changing the file at once.
    static bool takeLock(QLockFile& lock);

    [[noreturn]] static void fail(qint32 number, const QString& description);
};

} // namespace com

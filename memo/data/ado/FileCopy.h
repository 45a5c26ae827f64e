#pragma once

#include <QString>

namespace ado {

// Whole-file copies of a store and of the journals beside it, written through
// the engine's own file layer, as the store's writes are, so that a failing
// disk meets both alike.
class FileCopy {
public:
    // Copies the regular file `from` into `to`, made for it (owner-only, never
    // over an existing file), and syncs it to the disk. Returns 0, or the
    // number of the system error (ENOSPC for a full disk, EIO for a failed
    // write, EEXIST...). A failed copy leaves no `to` behind.
    static int copy(const QString& from, const QString& to);

    // Copies the store `from` into `to` as copy() does, and each journal beside
    // it that is a regular file beside `to` under the same ending. Returns as
    // copy(); a failed copy leaves none of the files behind.
    static int copyWithJournals(const QString& from, const QString& to);

    // Syncs the file or folder `path` to the disk: for a folder, the names
    // made or changed in it. Returns 0, or the number of the system error.
    static int syncPath(const QString& path);

    // Whether `path` is a regular file itself, not a link to one.
    static bool regularFile(const QString& path);
};

} // namespace ado

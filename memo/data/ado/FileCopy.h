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

    // Syncs the folder `path`, so that the names made or changed in it last.
    static int syncFolder(const QString& path);
};

} // namespace ado

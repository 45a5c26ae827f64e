#pragma once

#include "runtime/FileDescriptor.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/stat.h>

namespace vb {

// A file of this user's alone (mode 0600 whatever the umask), written so
// that, whatever happens meanwhile (a full disk, a failing device, the
// program killed), its name holds either the old contents or the new ones,
// never a part: the new contents go to a temporary file beside it, every
// write checked and the file synced; that file is renamed into place and the
// folder synced, so that the rename itself is kept. An interrupted call is
// tried again; a write that takes nothing is a full disk; any failure takes
// the temporary file away again. Every call goes through SystemCalls.
//
// For contents written in one go, replace(); for a file that another writer
// fills by its path (the database engine), the steps one by one:
//   PrivateFile file(folder, name);
//   file.create(); file.close(); <fill temporaryName()>; file.sync(); file.place();
// A step after a failed one does nothing and fails again.
class PrivateFile {
public:
    enum class Step { create, restrict, write, sync, close, rename, syncFolder };
    struct Failure {
        Step step;
        int error;
        // Which step failed and why, in French ("impossible d'écrire la
        // nouvelle version (disque plein)").
        QString description() const;
    };
    enum class Placing { replacing, withoutReplacing };

    // `folder` is an open descriptor of the folder that holds `name`, kept
    // open by the caller while the file lives.
    PrivateFile(int folder, QByteArray name);
    // Removes the temporary file unless it was put in place.
    ~PrivateFile();
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    // A new temporary file beside the final name, open for writing.
    bool create();
    // Appends to the temporary file.
    bool write(const QByteArray& bytes);
    // Closes the temporary file: another writer may fill it by its name (a
    // descriptor of ours left open would drop that writer's locks on close).
    bool close();
    // The temporary file on the disk, then closed.
    bool sync();
    // Renames the temporary file to the final name, then syncs the folder.
    // Without replacing, a file of that name fails with EEXIST, even where
    // the file system cannot rename so.
    bool place(Placing placing = Placing::replacing);

    QByteArray temporaryName() const { return temporary; }
    // The final name holds the new contents (only the folder's sync may
    // have failed).
    bool placed() const { return renamed; }
    const std::optional<Failure>& failure() const { return failed; }

    // Writes `contents` as `name` in `folder` with every step above.
    struct Result {
        // The new contents are in place and on the disk.
        bool saved = false;
        // The file holds the new contents (only the folder's sync failed when
        // this is true and `saved` is false).
        bool replaced = false;
        std::optional<Failure> failure;
    };
    static Result replace(int folder, const QByteArray& name, const QByteArray& contents);

    // Whether `entry` is the name of a temporary file of `name`.
    static bool isTemporaryOf(const QByteArray& entry, const QByteArray& name);

    // An open descriptor of the folder `path`, or an unopened one with errno set.
    static FileDescriptor openFolder(const QString& path);

    // A file read whole, never beyond a largest size: absent, read, or a
    // problem that says why it cannot be used.
    struct Reading {
        enum Problem { none, open, examine, folder, notRegular, tooLarge, read };
        bool exists = false;
        QByteArray contents;
        struct stat status {};
        Problem problem = none;
        // The system's error number for open, examine and read.
        int error = 0;
        // The size found for tooLarge.
        qint64 size = 0;
    };
    // `name` is relative to `folder`, or absolute with AT_FDCWD. The file is
    // opened without blocking, so that a pipe in its place does not hold the
    // reader, and read to its end whatever its size said: it may grow meanwhile.
    static Reading read(int folder, const QByteArray& name, qsizetype largest);

private:
    bool fail(Step step, int error);

    int folder;
    QByteArray name;
    QByteArray temporary;
    FileDescriptor file;
    bool created = false;
    bool renamed = false;
    std::optional<Failure> failed;
};

} // namespace vb

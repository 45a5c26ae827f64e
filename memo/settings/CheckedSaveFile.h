#pragma once

#include <QByteArray>
#include <QString>

namespace forms {

// Replaces the settings file by new contents as a private file
// (vb::PrivateFile): whatever happens meanwhile, the file holds either its old
// contents or the new ones, never a part, readable and writable by its owner
// only. What a save killed in the middle left beside it is cleared here.
class CheckedSaveFile {
public:
    struct Result {
        // The new contents are in place and on the disk.
        bool saved = false;
        // The file holds the new contents (only the folder's sync failed when
        // this is true and `saved` is false).
        bool replaced = false;
        // Which step failed and why, in French ("impossible d'écrire la
        // nouvelle version (disque plein)").
        QString failure;
    };

    // `folder` is an open descriptor of the folder that holds `name`; the
    // caller keeps others from saving the same file meanwhile.
    static Result replace(int folder, const QByteArray& name, const QByteArray& contents);

    // Removes the temporary files that saves of `name` left when they never
    // ended (the program killed in the middle). Only for a caller that keeps
    // others from saving meanwhile.
    static void removeLeftovers(int folder, const QByteArray& name);

    // Whether `entry` is the name of a temporary file of a save of `name`.
    static bool isTemporaryOf(const QByteArray& entry, const QByteArray& name);
};

} // namespace forms

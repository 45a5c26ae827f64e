#pragma once

#include "runtime/Error.h"

#include <QString>
#include <functional>

namespace forms {

// The per-user settings store: one INI file per application name, one group
// per section, values as text. The file is
//   $XDG_CONFIG_HOME/<application>/<application>.ini   (~/.config when unset),
// read again at each use, and replaced at once on every save, as a whole and
// synced, readable by its owner only; what the program does not know in it
// (comments, other lines, other bytes) stays as it was.

// The stored text, or `defaultValue` when the key (or the file) is absent.
// Raises vb::Error when the file is there but cannot be read as one (a
// folder, too large, unreadable).
QString GetSetting(const QString& application, const QString& section, const QString& key,
                   const QString& defaultValue = {});
// Creates or overwrites the key. Raises vb::Error, and leaves the file as it
// was, when the file cannot be read or written.
void SaveSetting(const QString& application, const QString& section, const QString& key,
                 const QString& setting);

class Settings {
public:
    static QString filePath(const QString& application);

    // The largest settings file read or written, in bytes: far more than the
    // program's few keys ever need.
    static constexpr qint64 largestFile = 1024 * 1024;

    // The error of a setting's value that could not be converted, saying
    // which setting of which file it was: same number and source, the
    // description followed by the setting's name and the file.
    static vb::Error valueError(const vb::Error& error, const QString& application,
                                const QString& key);

    // Told of every save that reached the file, in order.
    using WriteListener = std::function<void(const QString& application, const QString& section,
                                             const QString& key, const QString& setting)>;
    static void setWriteListener(WriteListener listener);
};

} // namespace forms

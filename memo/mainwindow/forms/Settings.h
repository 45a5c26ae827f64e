#pragma once

#include <QString>
#include <functional>

namespace forms {

// The per-user settings store: one INI file per application name, one group
// per section, values as text. The file is
//   $XDG_CONFIG_HOME/<application>/<application>.ini   (~/.config when unset),
// read again at each use, written at once on every save and readable by its
// owner only.

// The stored text, or `defaultValue` when the key (or the file) is absent.
QString GetSetting(const QString& application, const QString& section, const QString& key,
                   const QString& defaultValue = {});
// Creates or overwrites the key. Raises vb::Error when the file cannot be
// written.
void SaveSetting(const QString& application, const QString& section, const QString& key,
                 const QString& setting);

class Settings {
public:
    static QString filePath(const QString& application);

    // Told of every save that reached the file, in order.
    using WriteListener = std::function<void(const QString& application, const QString& section,
                                             const QString& key, const QString& setting)>;
    static void setWriteListener(WriteListener listener);
};

} // namespace forms

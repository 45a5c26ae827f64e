#pragma once

#include <QString>

namespace vb {

// The user's own folders, as the desktop names them.
class UserFolders {
public:
    // $XDG_DATA_HOME, read at each call; ~/.local/share when it is unset or
    // not absolute.
    static QString dataHome();
};

} // namespace vb

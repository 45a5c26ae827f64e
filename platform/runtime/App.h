#pragma once

#include <QString>

namespace vb {

// The running program: its folder and its file name.
class App {
public:
    // Folder of the running executable, symlinks resolved, without a trailing slash.
    static QString Path();
    // The executable's file name without its extension.
    static QString EXEName();

    // Lets a test put the program folder somewhere of its own; an empty text
    // returns to the executable's folder.
    static void setPath(const QString& folder);
};

} // namespace vb

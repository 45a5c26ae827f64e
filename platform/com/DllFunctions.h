#pragma once

#include <QString>

namespace com {

// Functions of other libraries bound by library and symbol name when first
// used. A replacement registered for a pair is handed out instead, which is
// how a test stands in for a platform function.
class DllFunctions {
public:
    // The function `symbol` of `library`. The library is looked for first in
    // the folder of the library holding `besideOf` (any of its addresses),
    // then by the usual search. Raises 53 when the library cannot be loaded,
    // 48 when the file beside is cut short or damaged, 453 when it has no
    // such function. Libraries loaded here stay loaded.
    static void* bind(const QString& library, const QString& symbol,
                      const void* besideOf = nullptr);

    // Stands `function` in for `symbol` of `library` in later binds; null
    // removes the replacement.
    static void setReplacement(const QString& library, const QString& symbol, void* function);
};

} // namespace com

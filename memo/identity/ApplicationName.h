#pragma once

#include <QString>

namespace memo {

// The program's name as the user's folders and the desktop know it: the
// folders of its settings, its data and its runtime, and its window.
inline const QString applicationName = QStringLiteral("Tarvelle");

} // namespace memo

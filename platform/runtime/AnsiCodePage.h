#pragma once

#include <QByteArray>
#include <QString>

namespace vb {

// The system's single-byte ("ANSI") code page, Windows-1252, used where text is
// handed over as bytes. Characters it cannot hold become '?'.
QByteArray toAnsi(const QString& text);
// Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D, undefined in the code page, become U+FFFD.
QString fromAnsi(const QByteArray& bytes);

} // namespace vb

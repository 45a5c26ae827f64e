#pragma once

#include "runtime/Variant.h"

#include <optional>

namespace vb {

// The runtime's conversions. Each raises vb::Error: 13 (type mismatch) for a
// value that is not of a convertible kind or a text that is not a number,
// 6 (overflow) for a number outside the target's range, 94 for Null.

// Numbers are true when not 0; texts may be numbers or the words for true and
// false in French or English ("Vrai", "Faux", "True", "False", any case).
bool CBool(const Variant& value);
// Rounded to the nearest integer, halves to the even one.
qint16 CInt(const Variant& value);
qint32 CLng(const Variant& value);
float CSng(const Variant& value);
double CDbl(const Variant& value);
// Numbers in decimal; a date as dd/MM/yyyy HH:mm:ss; Boolean as "Vrai"/"Faux".
QString CStr(const Variant& value);

// The number a text spells: optional spaces, sign, digits with '.' or ',' as
// the decimal separator, optional exponent; or &H / &O followed by hex or octal
// digits. Empty when the text is not a number.
std::optional<double> parseNumber(const QString& text);

// The text form of a date as the program shows it.
QString formatDate(const QDateTime& date);

} // namespace vb

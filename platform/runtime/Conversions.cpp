/*
 * Turns a Variant into a Boolean, number or text by its stored type. The numeric conversions share
 * one path: the value first becomes a double, with text going through parseNumber, and is then
 * rounded or range-checked for the target type. CBool tries the truth words before that path, and
 * CStr has a switch of its own. Failures leave as a thrown Error, whereas parseNumber itself
 * reports a bad text with an empty optional.
 */
#include "runtime/Conversions.h"

#include "runtime/Error.h"

#include <cmath>
#include <limits>

namespace vb {

namespace {

[[noreturn]] void raise(qint32 number) {
    throw Error::runtime(number);
}

// The value as a double, for the numeric conversions.
double numericValue(const Variant& value) {
    switch (value.type()) {
    case VarType::Empty:
        return 0;
    case VarType::Null:
        raise(errInvalidUseOfNull);
    case VarType::Boolean:
        // True is -1, so CInt of a true Boolean has all its bits set.
        return value.asBoolean() ? -1 : 0;
    case VarType::Integer:
        return value.asInteger();
    case VarType::Long:
        return value.asLong();
    case VarType::Single:
        return value.asSingle();
    case VarType::Double:
        return value.asDouble();
    case VarType::Date: {
        // Days since 30/12/1899, with the time of day as the fraction.
        static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
        const QDateTime& date = value.asDate();
        // Whole days plus the elapsed part of the day: noon on 31/12/1899 is 1 + 43200000 /
        // 86400000.0 = 1.5.
        return double(epoch.date().daysTo(date.date())) +
               date.time().msecsSinceStartOfDay() / 86400000.0;
    }
    case VarType::String: {
        const std::optional<double> number = parseNumber(value.asString());
        if (!number)
            raise(errTypeMismatch);
        return *number;
    }
    case VarType::Object:
        raise(errTypeMismatch);
    }
    raise(errTypeMismatch);
}

// The range is tested after rounding. For CInt, 32767.4 becomes 32767 and fits, 32767.5 becomes
// 32768 and overflows, and -32768.5 goes to the even -32768 and fits.
double roundedInRange(const Variant& value, double low, double high) {
    const double number = numericValue(value);
    // NaN compares false with both limits, so without this test it would pass the range check and
    // reach the integer cast, whose result would be undefined.
    if (std::isnan(number))
        raise(errOverflow);
    const double rounded = std::nearbyint(number); // the default mode rounds halves to even
    if (rounded < low || rounded > high)
        raise(errOverflow);
    return rounded;
}

} // namespace

std::optional<double> parseNumber(const QString& input) {
    const QString text = input.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (text.size() > 2 && text[0] == QLatin1Char('&')) {
        const QChar kind = text[1].toUpper();
        const int base = kind == QLatin1Char('H') ? 16 : kind == QLatin1Char('O') ? 8 : 0;
        if (base == 0)
            return std::nullopt;
        bool ok = false;
        const qulonglong digits = text.mid(2).toULongLong(&ok, base);
        if (!ok || digits > 0xFFFFFFFFull)
            return std::nullopt;
        // As the runtime does, up to four hex digits are a 16-bit value and up to
        // eight a 32-bit one, so &HFFFF is -1.
        if (digits <= 0xFFFF && text.size() - 2 <= (base == 16 ? 4 : 6))
            return double(qint16(quint16(digits)));
        // Leading zeros count as digits: &H0FFFF has five, so it misses the 16-bit case and gives
        // 65535, while &HFFFFFFFF gives -1.
        return double(qint32(quint32(digits)));
    }
    // Both separators end up as a point, so "1,5" is 1.5, but "1,234.5" would have two points and
    // is refused: digits cannot be grouped.
    QString normalised = text;
    normalised.replace(QLatin1Char(','), QLatin1Char('.'));
    // Only what a person writes as a number: no hex floats, infinities or NaN.
    for (const QChar c : normalised) {
        if (!(c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('+') ||
              c == QLatin1Char('-') || c == QLatin1Char('e') || c == QLatin1Char('E')))
            return std::nullopt;
    }
    bool ok = false;
    const double number = normalised.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

// Words are compared first because parseNumber would refuse them. Other text must be a number, so
// "0" is false, "2" is true and an empty text raises a type mismatch.
bool CBool(const Variant& value) {
    if (value.type() == VarType::Boolean)
        return value.asBoolean();
    if (value.type() == VarType::String) {
        const QString word = value.asString().trimmed();
        if (word.compare(QLatin1String("Vrai"), Qt::CaseInsensitive) == 0 ||
            word.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return true;
        if (word.compare(QLatin1String("Faux"), Qt::CaseInsensitive) == 0 ||
            word.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            return false;
    }
    return numericValue(value) != 0;
}

qint16 CInt(const Variant& value) {
    return static_cast<qint16>(roundedInRange(value, -32768.0, 32767.0));
}

qint32 CLng(const Variant& value) {
    return static_cast<qint32>(roundedInRange(value, -2147483648.0, 2147483647.0));
}

float CSng(const Variant& value) {
    const double number = numericValue(value);
    // Only finite values can overflow here; an infinity or NaN already held by the value passes
    // through to the float.
    if (std::isfinite(number) && std::fabs(number) > std::numeric_limits<float>::max())
        raise(errOverflow);
    return static_cast<float>(number);
}

double CDbl(const Variant& value) {
    return numericValue(value);
}

QString formatDate(const QDateTime& date) {
    return date.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QString CStr(const Variant& value) {
    switch (value.type()) {
    case VarType::Empty:
        return {};
    case VarType::Null:
        raise(errInvalidUseOfNull);
    case VarType::Boolean:
        return value.asBoolean() ? QStringLiteral("Vrai") : QStringLiteral("Faux");
    case VarType::Integer:
        return QString::number(value.asInteger());
    case VarType::Long:
        return QString::number(value.asLong());
    case VarType::Single:
        // Seven significant digits for a Single and fifteen for a Double hide the binary rounding
        // noise: 0.1 + 0.2 prints as 0.3.
        return QString::number(value.asSingle(), 'g', 7);
    case VarType::Double:
        return QString::number(value.asDouble(), 'g', 15);
    case VarType::Date:
        return formatDate(value.asDate());
    case VarType::String:
        return value.asString();
    case VarType::Object:
        raise(errTypeMismatch);
    }
    raise(errTypeMismatch);
}

} // namespace vb

/*
 * Converts a GUID to and from its text form. Both directions treat the digits as bytes in reading
 * order, so the numeric fields have their high byte first whatever the machine's byte order.
 */
#include "com/Guid.h"

namespace com {

QString GUID::toString() const {
    QString text =
        QString::asprintf("{%08X-%04X-%04X-%02X%02X-", Data1, Data2, Data3, Data4[0], Data4[1]);
    for (int i = 2; i < 8; ++i)
        text += QString::asprintf("%02X", Data4[i]);
    return text + QLatin1Char('}');
}

bool GUID::fromString(const QString& input, GUID& out) {
    QString text = input.trimmed();
    if (text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}')))
        text = text.mid(1, text.size() - 2);
    // Braces come off only as a pair, so a lone one makes the length 37 and fails here.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-')
        return false;
    const QString hex = QString(text).remove(QLatin1Char('-'));
    // A dash beyond the four expected ones leaves fewer than 32 digits.
    if (hex.size() != 32)
        return false;
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) {
        bool ok = false;
        bytes[i] = static_cast<uint8_t>(hex.mid(i * 2, 2).toUInt(&ok, 16));
        if (!ok)
            return false;
    }
    GUID g;
    // The bytes 12, 34, 56 and 78 (hex) give 0x12345678.
    g.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
              bytes[3];
    g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = bytes[8 + i];
    // Written last, so that malformed text leaves the caller's value untouched.
    out = g;
    return true;
}

} // namespace com

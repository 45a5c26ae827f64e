#pragma once

#include <QString>
#include <cstdint>

namespace com {

// A 128-bit identifier of a class, interface or type library, written
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} in text.
struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    bool operator==(const GUID& other) const = default;
    bool isNull() const { return *this == GUID{}; }

    QString toString() const;
    // Accepts the text form with or without braces, any case; false when malformed.
    static bool fromString(const QString& text, GUID& out);
};

using IID = GUID;
using CLSID = GUID;

} // namespace com

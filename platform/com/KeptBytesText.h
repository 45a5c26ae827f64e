#pragma once

#include <QByteArray>
#include <QString>

namespace com {

// Text read from bytes that may not all be UTF-8, and written back to the very
// same bytes: a byte that is not part of valid UTF-8 stands in the text as a
// lone low surrogate U+DC80..U+DCFF, which valid UTF-8 never gives.
class KeptBytesText {
public:
    static QString decode(const QByteArray& bytes);
    static QByteArray encode(const QString& text);
};

} // namespace com

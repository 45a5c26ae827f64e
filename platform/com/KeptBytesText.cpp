/*
 * Turns bytes into text and back without loss. decode checks each UTF-8 sequence by hand and gives
 * a byte that fails its own code unit, 0xDC00 plus the byte; encode writes the ordinary stretches
 * as UTF-8 and turns those units back into single bytes. Both directions must agree on that offset
 * and range.
 */
#include "com/KeptBytesText.h"

namespace com {

namespace {

constexpr char16_t firstKeptByte = 0xDC80;
constexpr char16_t lastKeptByte = 0xDCFF;

} // namespace

QString KeptBytesText::decode(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        const uchar lead = p[i];
        if (lead < 0x80) {
            out += QChar(lead);
            ++i;
            continue;
        }
        int length = 0;
        char32_t code = 0;
        char32_t smallest = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
            smallest = 0x10000;
        }
        bool valid = length > 0 && i + length <= size;
        for (int k = 1; valid && k < length; ++k) {
            valid = (p[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        // Refuses overlong forms, values past Unicode's end and encoded surrogates, which would
        // not come back as the same bytes: C0 80 gives code 0, below the smallest 0x80, so both
        // bytes are kept singly.
        valid = valid && code >= smallest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            out += QChar(char16_t(0xDC00 + lead));
            // Moves on by one byte only, since the next one may begin a valid sequence.
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            out += QChar(QChar::highSurrogate(code));
            out += QChar(QChar::lowSurrogate(code));
        } else {
            out += QChar(char16_t(code));
        }
        i += length;
    }
    return out;
}

QByteArray KeptBytesText::encode(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    qsizetype runStart = 0;
    auto flush = [&](qsizetype end) {
        if (end > runStart)
            out += QStringView(text).mid(runStart, end - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A real pair may end in the same range: U+1F480 is D83D DC80, and its second half must
        // stay in the run.
        const bool pairedLow = i > 0 && QChar::isHighSurrogate(text[i - 1].unicode());
        if (c >= firstKeptByte && c <= lastKeptByte && !pairedLow) {
            flush(i);
            out += char(c - 0xDC00);
            runStart = i + 1;
        }
    }
    flush(text.size());
    return out;
}

} // namespace com

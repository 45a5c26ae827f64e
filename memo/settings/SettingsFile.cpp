/*
 * Reads an INI file into entries and writes single values back into the same bytes, so that the
 * rest of the file stays as it was. The parse records each key's decoded value with the byte range
 * it takes up, and where each header's line ends. A lookup searches these entries; a change
 * splices escaped text in at the recorded offsets, then parses anew, because an edit shifts the
 * offsets behind it. Escaping and parsing are two halves: what one writes, the other must read
 * back as the same text.
 */
#include "settings/SettingsFile.h"

#include <QStringDecoder>
#include <QStringList>

namespace forms {

namespace {

const QByteArray byteOrderMark("\xEF\xBB\xBF");

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isLineBreak(char c) {
    return c == '\n' || c == '\r';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The range is checked before narrowing: U+0141 cut to one byte would be 0x41, "A", and pass for a
// digit.
bool isHexDigit(QChar c) {
    return c.unicode() < 0x80 && hexDigit(char(c.unicode())) >= 0;
}

QByteArray trimmedBlanks(const QByteArray& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return text.mid(first, last - first);
}

} // namespace

SettingsFile::SettingsFile(QByteArray contents) : bytes(std::move(contents)) {
    parse();
}

qsizetype SettingsFile::lineEndFrom(qsizetype position) const {
    while (position < bytes.size() && !isLineBreak(bytes[position]))
        ++position;
    return position;
}

qsizetype SettingsFile::afterLineBreak(qsizetype lineEnd) const {
    if (lineEnd >= bytes.size())
        return bytes.size();
    if (bytes[lineEnd] == '\r' && lineEnd + 1 < bytes.size() && bytes[lineEnd + 1] == '\n')
        return lineEnd + 2;
    return lineEnd + 1;
}

void SettingsFile::parse() {
    entries.clear();
    headers.clear();
    const qsizetype firstBreak = lineEndFrom(0);
    // Added lines end the way the file's first line does, or with "\n" when it has no break yet.
    lineBreak = firstBreak < bytes.size()
                    ? bytes.mid(firstBreak, afterLineBreak(firstBreak) - firstBreak)
                    : QByteArray("\n");

    QString section;
    // -1 marks keys above the first header; they belong to the empty section, as those under
    // "[General]" do.
    int part = -1;
    qsizetype position = bytes.startsWith(byteOrderMark) ? byteOrderMark.size() : 0;
    while (position < bytes.size()) {
        qsizetype start = position;
        while (start < bytes.size() && isBlank(bytes[start]))
            ++start;
        const qsizetype lineEnd = lineEndFrom(start);
        const char first = start < lineEnd ? bytes[start] : '\n';
        if (first == '[') {
            // The search runs on past the line, so a "]" found on a later one is discarded and the
            // unclosed header takes the rest of its own line.
            qsizetype close = bytes.indexOf(']', start + 1);
            if (close < 0 || close > lineEnd)
                close = lineEnd;
            section = sectionName(bytes.mid(start + 1, close - start - 1));
            headers.push_back({section, lineEnd});
            part = int(headers.size()) - 1;
        } else if (first != '\n' && first != ';') {
            const qsizetype equals = bytes.indexOf('=', start);
            if (equals >= 0 && equals < lineEnd) {
                Entry entry{section,   part, unescapedKey(bytes.mid(start, equals - start)),
                            QString(), 0,    0,
                            lineEnd};
                parseValue(equals + 1, entry);
                if (!entry.key.isEmpty())
                    entries.push_back(std::move(entry));
            }
            // A line without "=" says nothing the program reads; it stays.
        }
        position = afterLineBreak(lineEnd);
    }
}

// The value runs to the end of its line, or to a ";" comment outside quotes.
// Every value is one line here: a quote left open closes at the line's end,
// so that no later line is ever taken as part of it.
void SettingsFile::parseValue(qsizetype position, Entry& entry) const {
    const qsizetype end = entry.lineEnd;
    while (position < end && isBlank(bytes[position]))
        ++position;
    entry.valueStart = position;
    // The end moves on only after a piece is consumed, so blanks and a comment behind the value
    // stay outside the range: in "a = b  ; note" it covers just "b", and a change keeps the rest.
    entry.valueEnd = position;

    QStringList elements;
    QString current;
    // Bytes wait here undecoded until a flush, so that a character of several UTF-8 bytes is
    // decoded whole.
    QByteArray raw;
    QByteArray blanks;
    bool inQuotes = false;
    bool afterQuote = false;
    bool isList = false;
    // A U+FEFF at the start of a piece is part of the value: only the file's
    // own byte-order mark, before its first line, is not.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    const auto flush = [&] {
        current += utf8.decode(raw);
        raw.clear();
    };
    while (position < end) {
        const char c = bytes[position];
        if (!inQuotes) {
            if (c == ';')
                break;
            // Held back until the next piece shows whether they count: "a  b" keeps both blanks,
            // while those around a comma, after a closing quote or at the end are dropped.
            if (isBlank(c)) {
                blanks += c;
                ++position;
                continue;
            }
            // Blanks count only between two pieces of unquoted text.
            if (!blanks.isEmpty() && c != '"' && c != ',' && !afterQuote &&
                (!raw.isEmpty() || !current.isEmpty()))
                raw += blanks;
            blanks.clear();
        }
        afterQuote = false;
        if (c == '"') {
            inQuotes = !inQuotes;
            afterQuote = !inQuotes;
            ++position;
        } else if (c == ',' && !inQuotes) {
            flush();
            elements << current;
            current.clear();
            isList = true;
            ++position;
        } else if (c == '\\') {
            // What came before the escape must reach the text first, or the escaped character
            // would overtake it.
            flush();
            ++position;
            if (position >= end)
                break;
            const char escaped = bytes[position++];
            switch (escaped) {
            case 'a':
                current += QChar('\a');
                break;
            case 'b':
                current += QChar('\b');
                break;
            case 'f':
                current += QChar('\f');
                break;
            case 'n':
                current += QChar('\n');
                break;
            case 'r':
                current += QChar('\r');
                break;
            case 't':
                current += QChar('\t');
                break;
            case 'v':
                current += QChar('\v');
                break;
            case '"':
            case '\'':
            case '?':
            case '\\':
                current += QChar(escaped);
                break;
            case 'x': {
                char16_t code = 0;
                for (int digits = 0; digits < 4 && position < end; ++digits) {
                    const int digit = hexDigit(bytes[position]);
                    if (digit < 0)
                        break;
                    code = char16_t(code * 16 + digit);
                    ++position;
                }
                current += QChar(code);
                break;
            }
            default:
                if (escaped >= '0' && escaped <= '7') {
                    char16_t code = char16_t(escaped - '0');
                    for (int digits = 1; digits < 3 && position < end && bytes[position] >= '0' &&
                                         bytes[position] <= '7';
                         ++digits)
                        code = char16_t(code * 8 + (bytes[position++] - '0'));
                    current += QChar(code);
                }
                // Any other escape stands for nothing, as the toolkit reads it.
                break;
            }
        } else {
            raw += c;
            ++position;
        }
        entry.valueEnd = position;
    }
    flush();
    // An unquoted comma makes the value a list, flattened to one text: "a,b , c" reads as "a, b,
    // c". The "@" forms below are not looked for in it.
    if (isList) {
        elements << current;
        entry.value = elements.join(QStringLiteral(", "));
        return;
    }
    // Texts beginning with "@" are written with a second one; "@String(...)"
    // and "@ByteArray(...)" are the toolkit's own forms of a text.
    if (current.startsWith(QLatin1String("@@"))) {
        current.remove(0, 1);
    } else if (current.endsWith(QLatin1Char(')'))) {
        for (const QLatin1String form : {QLatin1String("@String("), QLatin1String("@ByteArray(")}) {
            if (current.startsWith(form)) {
                // "@String(abc)" has 12 characters and the form 8, so 12 - 8 - 1 = 3 remain,
                // "abc", without the closing parenthesis.
                current = current.mid(form.size(), current.size() - form.size() - 1);
                break;
            }
        }
    }
    entry.value = current;
}

QString SettingsFile::sectionName(const QByteArray& text) {
    // "[General]" holds the keys outside any section; a section of that name
    // is written "[%General]".
    const QByteArray name = trimmedBlanks(text);
    if (name == "General")
        return QString();
    // Without this case the "%" would stay, as "Ge" is no hexadecimal number, and the section
    // would be named "%General".
    if (name == "%General")
        return QStringLiteral("General");
    return unescapedKey(name);
}

// Reads back what escapedKey() writes: "a%20b" gives "a b", and a backslash gives "/". A "%"
// without enough hexadecimal digits behind it is kept as it stands, so "50%" stays "50%".
QString SettingsFile::unescapedKey(const QByteArray& text) {
    const QString written = QString::fromUtf8(trimmedBlanks(text));
    QString key;
    key.reserve(written.size());
    for (qsizetype i = 0; i < written.size(); ++i) {
        const QChar c = written[i];
        if (c == QLatin1Char('\\')) {
            key += QLatin1Char('/');
            continue;
        }
        if (c == QLatin1Char('%')) {
            // %XX for a character up to 255, %UXXXX above.
            const bool wide = i + 1 < written.size() && written[i + 1] == QLatin1Char('U');
            const qsizetype digits = wide ? 4 : 2;
            const qsizetype first = wide ? i + 2 : i + 1;
            if (first + digits <= written.size()) {
                bool ok = false;
                const uint code = written.mid(first, digits).toUInt(&ok, 16);
                if (ok) {
                    key += QChar(char16_t(code));
                    i = first + digits - 1;
                    continue;
                }
            }
        }
        key += c;
    }
    return key;
}

// Only ASCII letters, digits, "_", "-" and "." stay as they are, so no key or section name can
// hold a raw "=", "]" or line break that would end it early. A space becomes "%20" and U+20AC
// "%U20AC"; a character beyond U+FFFF goes out as two such units, which unescapedKey() puts side
// by side again.
QByteArray SettingsFile::escapedKey(const QString& key) {
    QByteArray written;
    for (const QChar c : key) {
        const char16_t code = c.unicode();
        if ((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') ||
            (code >= '0' && code <= '9') || code == '_' || code == '-' || code == '.')
            written += char(code);
        else if (code == '/')
            written += '\\';
        else if (code < 256)
            written += '%' + QByteArray::number(code, 16).toUpper().rightJustified(2, '0');
        else
            written += "%U" + QByteArray::number(code, 16).toUpper().rightJustified(4, '0');
    }
    return written;
}

QByteArray SettingsFile::escapedValue(const QString& value) {
    QByteArray written;
    // Doubled so that a text such as "@String(x)" comes back as itself instead of "x".
    if (value.startsWith(QLatin1Char('@')))
        written += '@';
    bool quoted = false;
    // After a "\x" escape a hexadecimal digit would read as part of it.
    bool escapeHexDigit = false;
    // Gathers non-ASCII units so that both halves of a surrogate pair are converted to UTF-8
    // together.
    QString other;
    const auto flushOther = [&] {
        written += other.toUtf8();
        other.clear();
    };
    for (const QChar c : value) {
        const char16_t code = c.unicode();
        if (code >= 0x80) {
            other += c;
            escapeHexDigit = false;
            continue;
        }
        flushOther();
        switch (code) {
        case '"':
            written += "\\\"";
            break;
        case '\\':
            written += "\\\\";
            break;
        case '\a':
            written += "\\a";
            break;
        case '\b':
            written += "\\b";
            break;
        case '\f':
            written += "\\f";
            break;
        case '\n':
            written += "\\n";
            break;
        case '\r':
            written += "\\r";
            break;
        case '\t':
            written += "\\t";
            break;
        case '\v':
            written += "\\v";
            break;
        // Outside quotes a ";" would start a comment and a "," would make a list.
        case ';':
        case ',':
        case '=':
            quoted = true;
            written += char(code);
            break;
        default:
            // U+0001 followed by "a" is written "\x1\x61": a plain "a" would be read as a second
            // digit, giving U+001A. The continue keeps the flag set, since a digit after the new
            // escape would be misread the same way.
            if (code < 0x20 || code == 0x7f || (escapeHexDigit && isHexDigit(c))) {
                written += "\\x" + QByteArray::number(code, 16);
                escapeHexDigit = true;
                continue;
            }
            written += char(code);
            break;
        }
        escapeHexDigit = false;
    }
    flushOther();
    // The parse drops blanks at either end of unquoted text.
    if (!value.isEmpty() && (value.front().isSpace() || value.back().isSpace()))
        quoted = true;
    return quoted ? '"' + written + '"' : written;
}

// Searched from the end, so the last of duplicate keys wins, the same one setValue() changes. A
// key with an empty value gives an empty text, not nullopt.
std::optional<QString> SettingsFile::value(const QString& section, const QString& key) const {
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (entry->section == section && entry->key == key)
            return entry->value;
    }
    return std::nullopt;
}

void SettingsFile::setValue(const QString& section, const QString& key, const QString& value) {
    const QByteArray written = escapedValue(value);
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (entry->section == section && entry->key == key) {
            bytes.replace(entry->valueStart, entry->valueEnd - entry->valueStart, written);
            parse();
            return;
        }
    }

    const QByteArray line = escapedKey(key) + '=' + written;
    // Keys above the first header don't count here: for the empty section without a "[General]"
    // header nothing is found and one is appended, as a bare line at the file's end would fall
    // into the last section.
    int lastPart = -1;
    for (int part = int(headers.size()) - 1; part >= 0; --part) {
        if (headers[part].section == section) {
            lastPart = part;
            break;
        }
    }
    if (lastPart >= 0) {
        qsizetype lineEnd = headers[lastPart].lineEnd;
        // Entries are in file order, so the last match is the part's last key. In
        // "[A]\nx=1\n\n[B]\n" a new key of A goes in at byte 8, after x and before the blank line;
        // in a part without keys it goes right below the header.
        for (const Entry& entry : entries) {
            if (entry.part == lastPart)
                lineEnd = entry.lineEnd;
        }
        // The last line has no break, so one must come first or the new key would run on into that
        // line.
        if (lineEnd >= bytes.size())
            bytes.append(lineBreak + line);
        else
            bytes.insert(afterLineBreak(lineEnd), line + lineBreak);
        parse();
        return;
    }

    QByteArray added;
    const qsizetype start = bytes.startsWith(byteOrderMark) ? byteOrderMark.size() : 0;
    // An empty file gets nothing before the header. Otherwise a blank line sets it apart, after a
    // break that ends the last line where it lacks one.
    if (bytes.size() > start) {
        if (!isLineBreak(bytes.back()))
            added += lineBreak;
        added += lineBreak;
    }
    // The reverse of sectionName(): written bare, a section called "General" would be read back as
    // the empty one.
    const QByteArray header = section.isEmpty()                     ? QByteArray("General")
                              : section == QLatin1String("General") ? QByteArray("%General")
                                                                    : escapedKey(section);
    added += '[' + header + ']' + lineBreak + line + lineBreak;
    bytes.append(added);
    parse();
}

} // namespace forms

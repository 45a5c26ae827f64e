#include "com/Registry.h"

#include "runtime/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

namespace com {

namespace {

constexpr qint32 errPermissionDenied = 70;
constexpr qint32 errPathFileAccess = 75;

const QString source = QStringLiteral("Registre");
const QString defaultName = QStringLiteral("@");
const QString fileComment =
    QStringLiteral("; Registre des composants : une section par clé, @ pour "
                   "la valeur de la clé elle-même.");

// A byte that is not part of valid UTF-8 stands in the text as a lone low
// surrogate U+DC80..U+DCFF, which valid UTF-8 never gives, and goes back to
// that same byte when the text is written.
constexpr char16_t firstKeptByte = 0xDC80;
constexpr char16_t lastKeptByte = 0xDCFF;

QString decodeKeepingBytes(const QByteArray& bytes) {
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
        valid = valid && code >= smallest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            out += QChar(char16_t(0xDC00 + lead));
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

QByteArray encodeKeepingBytes(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    qsizetype runStart = 0;
    auto flush = [&](qsizetype end) {
        if (end > runStart)
            out += QStringView(text).mid(runStart, end - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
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

QString folded(const QString& key) {
    return key.toLower();
}
QString valueKey(const QString& name) {
    return name.isEmpty() ? defaultName : name;
}

bool hasLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

bool isBlank(const QString& text) {
    return text.trimmed().isEmpty();
}

void check(bool ok) {
    if (!ok)
        throw vb::Error::runtime(vb::errInvalidProcedureCall);
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw vb::Error(errPathFileAccess, source,
                        QStringLiteral("Impossible de lire le registre %1 : %2")
                            .arg(file.fileName(), file.errorString()));
    return file.readAll();
}

} // namespace

QString Registry::filePath() {
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/components/registry.ini");
}

Registry Registry::read() {
    return fromText(readBytes(filePath()));
}

void Registry::update(const std::function<void(Registry&)>& change) {
    const QString path = filePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw vb::Error(errPathFileAccess, source,
                        QStringLiteral("Impossible de créer le dossier du registre %1")
                            .arg(QFileInfo(path).absolutePath()));
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(10000))
        throw vb::Error(
            errPermissionDenied, source,
            QStringLiteral("Le registre %1 est occupé par un autre programme").arg(path));
    const QByteArray before = readBytes(path);
    Registry registry = fromText(before);
    change(registry);
    const QByteArray after = registry.text();
    if (after == before)
        return;
    // What is written must read back as the change left it; a file that would
    // not is left alone rather than half understood.
    if (fromText(after).entries != registry.entries)
        throw vb::Error(errPathFileAccess, source,
                        QStringLiteral("Le registre %1 n'a pas été modifié : le texte changé ne "
                                       "se relirait pas tel quel")
                            .arg(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(after) < 0 || !file.commit())
        throw vb::Error(errPathFileAccess, source,
                        QStringLiteral("Impossible d'écrire le registre %1 : %2")
                            .arg(path, file.errorString()));
}

bool Registry::hasKey(const QString& key) const {
    return entries.contains(folded(key));
}

std::optional<QString> Registry::value(const QString& key, const QString& name) const {
    const auto it = entries.constFind(folded(key));
    if (it == entries.constEnd())
        return std::nullopt;
    const auto found = it->values.constFind(valueKey(name));
    if (found == it->values.constEnd())
        return std::nullopt;
    return *found;
}

QStringList Registry::valueNames(const QString& key) const {
    const auto it = entries.constFind(folded(key));
    return it == entries.constEnd() ? QStringList() : it->values.keys();
}

QStringList Registry::subKeys(const QString& key) const {
    const QString prefix = folded(key) + QLatin1Char('\\');
    QStringList result;
    for (const Key& k : entries) {
        if (!folded(k.path).startsWith(prefix))
            continue;
        const QString part = k.path.mid(prefix.size()).section(QLatin1Char('\\'), 0, 0);
        if (!result.contains(part, Qt::CaseInsensitive))
            result.append(part);
    }
    return result;
}

QStringList Registry::keys() const {
    QStringList result;
    for (const Key& k : entries)
        result.append(k.path);
    return result;
}

void Registry::createKey(const QString& key) {
    const QString header = QLatin1Char('[') + key + QLatin1Char(']');
    const Line parsed = parseLine(header);
    check(!key.isEmpty() && !hasLineBreak(key) && !key.contains(QLatin1Char(']')) &&
          !key.startsWith(QLatin1Char('\\')) && !key.endsWith(QLatin1Char('\\')) &&
          parsed.kind == LineKind::Header && parsed.path == key);
    if (hasKey(key))
        return;
    const bool carriageReturn = !lines.isEmpty() && lines.last().carriageReturn;
    if (lines.isEmpty())
        lines.append(textLine(fileComment, carriageReturn));
    if (!isBlank(lines.last().text))
        lines.append(textLine(QString(), carriageReturn));
    lines.append(textLine(header, carriageReturn));
    finalNewline = true;
    reindex();
}

void Registry::setValue(const QString& key, const QString& name, const QString& value) {
    const QString text = valueKey(name) + QLatin1Char('=') + value;
    const Line parsed = parseLine(text);
    check(!hasLineBreak(name) && !name.contains(QLatin1Char('=')) && !hasLineBreak(value) &&
          parsed.kind == LineKind::Value && parsed.name == valueKey(name) && parsed.value == value);
    createKey(key);
    const QString section = folded(key);
    // The line the value is read from is the one that changes, in place.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        Line& line = lines[i];
        if (line.kind != LineKind::Value || line.section != section || line.name != valueKey(name))
            continue;
        if (line.value == value)
            return;
        line.text = line.text.left(line.text.indexOf(QLatin1Char('=')) + 1) + value;
        reindex();
        return;
    }
    const qsizetype after = insertionPoint(section);
    lines.insert(after + 1, textLine(text, lines[after].carriageReturn));
    reindex();
}

void Registry::removeValue(const QString& key, const QString& name) {
    const QString section = folded(key);
    const qsizetype before = lines.size();
    lines.removeIf([&](const Line& line) {
        return line.kind == LineKind::Value && line.section == section &&
               line.name == valueKey(name);
    });
    if (lines.size() != before)
        reindex();
}

bool Registry::removeKeyIfEmpty(const QString& key) {
    const auto it = entries.constFind(folded(key));
    if (it == entries.constEnd() || !it->values.isEmpty() || !subKeys(key).isEmpty())
        return false;
    const QString section = folded(key);
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines[i].kind != LineKind::Header || lines[i].section != section)
            continue;
        lines.removeAt(i);
        // The blank line that set the section apart goes with it.
        if (i > 0 && isBlank(lines[i - 1].text))
            lines.removeAt(--i);
    }
    reindex();
    return true;
}

qsizetype Registry::insertionPoint(const QString& section) const {
    qsizetype header = -1;
    for (qsizetype i = lines.size() - 1; i >= 0 && header < 0; --i)
        if (lines[i].kind == LineKind::Header && lines[i].section == section)
            header = i;
    // After the section's last value, before the blank lines and comments
    // that lead to the next section.
    qsizetype at = header;
    for (qsizetype i = header + 1; i < lines.size() && lines[i].kind != LineKind::Header; ++i)
        if (lines[i].kind == LineKind::Value)
            at = i;
    return at;
}

Registry::Line Registry::textLine(const QString& text, bool carriageReturn) {
    Line line;
    line.text = text;
    line.carriageReturn = carriageReturn;
    return line;
}

Registry::Line Registry::parseLine(const QString& text) {
    Line line;
    line.text = text;
    QStringView view(text);
    if (view.startsWith(QChar(0xFEFF)))
        view = view.mid(1);
    const QStringView trimmed = view.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')))
        return line;
    if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
        line.kind = LineKind::Header;
        line.path = trimmed.mid(1, trimmed.size() - 2).trimmed().toString();
        line.section = folded(line.path);
        return line;
    }
    const qsizetype equals = view.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return line;
    line.kind = LineKind::Value;
    line.name = view.left(equals).toString();
    line.value = view.mid(equals + 1).toString();
    return line;
}

void Registry::reindex() {
    entries.clear();
    QString current;
    for (Line& line : lines) {
        Line parsed = parseLine(line.text);
        parsed.carriageReturn = line.carriageReturn;
        line = parsed;
        if (line.kind == LineKind::Header) {
            current = line.section;
            if (!current.isEmpty() && !entries.contains(current))
                entries.insert(current, Key{line.path, {}});
        } else if (line.kind == LineKind::Value) {
            // A value outside any section was not written here; it stays as it is.
            if (current.isEmpty()) {
                line.kind = LineKind::Other;
                continue;
            }
            line.section = current;
            entries[current].values.insert(line.name, line.value);
        }
    }
}

QByteArray Registry::text() const {
    QString out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        out += lines[i].text;
        if (lines[i].carriageReturn)
            out += QLatin1Char('\r');
        if (i + 1 < lines.size() || finalNewline)
            out += QLatin1Char('\n');
    }
    return encodeKeepingBytes(out);
}

Registry Registry::fromText(const QByteArray& bytes) {
    Registry registry;
    if (bytes.isEmpty())
        return registry;
    QStringList texts = decodeKeepingBytes(bytes).split(QLatin1Char('\n'));
    registry.finalNewline = texts.last().isEmpty();
    if (registry.finalNewline)
        texts.removeLast();
    for (QString& text : texts) {
        const bool carriageReturn = text.endsWith(QLatin1Char('\r'));
        if (carriageReturn)
            text.chop(1);
        registry.lines.append(textLine(text, carriageReturn));
    }
    registry.reindex();
    return registry;
}

} // namespace com

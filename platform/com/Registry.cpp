/*
 * Holds the registry as a list of parsed lines and answers lookups from an index built out of
 * them. The lines are what text() writes back; entries is derived, so a method that changes lines
 * calls reindex() before it returns. Callers either take a snapshot with read(), or give update()
 * a function that works on a registry read under the lock and written back afterwards. Key paths
 * are compared in lower case, value names exactly as written.
 */
#include "com/Registry.h"

#include "com/KeptBytesText.h"
#include "com/RegistryFile.h"
#include "runtime/Error.h"

#include <QLockFile>
#include <sys/stat.h>
#include <unistd.h>

namespace com {

namespace {

constexpr qint32 errPermissionDenied = RegistryFile::errPermissionDenied;
constexpr qint32 errPathFileAccess = RegistryFile::errPathFileAccess;
constexpr mode_t privateFile = S_IRUSR | S_IWUSR;

const QString defaultName = QStringLiteral("@");
const QString fileComment =
    QStringLiteral("; Registre des composants : une section par clé, @ pour "
                   "la valeur de la clé elle-même.");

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

[[noreturn]] void fail(qint32 number, const QString& description) {
    RegistryFile::fail(number, description);
}

} // namespace

QString Registry::filePath() {
    return RegistryFile::path();
}

Registry Registry::read() {
    const QString path = filePath();
    const RegistryFile::Contents contents = RegistryFile::read(path, largestFile);
    if (contents.exists)
        RegistryFile::checkTrusted(path, contents.status);
    return fromText(contents.bytes);
}

// The order matters: the folder must exist before the lock file can be created in it, and the file
// is read after the lock is taken so that the change starts from the last writer's text. If change
// throws, nothing has been written and the lock is released as the stack unwinds.
void Registry::update(const std::function<void(Registry&)>& change) {
    const QString path = filePath();
    RegistryFile::prepareFolder(RegistryFile::folderOf(path));
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!RegistryFile::takeLock(lock))
        fail(errPermissionDenied,
             lock.error() == QLockFile::LockFailedError
                 ? QStringLiteral("Le registre %1 est occupé par un autre programme").arg(path)
                 : QStringLiteral("Impossible de verrouiller le registre %1 : le verrou %2 ne "
                                  "peut pas être créé")
                       .arg(path, lock.fileName()));
    // Read whoever wrote it: what is written next is this user's, mode 0600.
    const RegistryFile::Contents contents = RegistryFile::read(path, largestFile);
    Registry registry = fromText(contents.bytes);
    change(registry);
    const QByteArray after = registry.text();
    // The limit is the one read() applies, so a registry that outgrew it is not written only to be
    // refused at the next read.
    if (after.size() > largestFile)
        fail(errPathFileAccess,
             QStringLiteral("Le registre %1 dépasserait la taille qu'un registre peut avoir (%2 "
                            "octets) : il n'a pas été modifié")
                 .arg(path)
                 .arg(largestFile));
    // The mask takes in the special bits as well as the permissions, so a file with mode 0644 is
    // rewritten even if its text is unchanged. A missing file counts as kept: a change that adds
    // nothing creates no file.
    const bool kept = !contents.exists || (contents.status.st_uid == ::geteuid() &&
                                           (contents.status.st_mode & 07777) == privateFile);
    if (after == contents.bytes && kept)
        return;
    // What is written must read back as the change left it; a file that would
    // not is left alone rather than half understood.
    if (fromText(after).entries != registry.entries)
        fail(errPathFileAccess,
             QStringLiteral("Le registre %1 n'a pas été modifié : le texte changé ne "
                            "se relirait pas tel quel")
                 .arg(path));
    RegistryFile::write(path, after);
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

// Works on the path text, so a parent needs no section of its own: with only [CLSID\{A}\ProgID] in
// the file, subKeys("CLSID") gives {A}.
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
    // The header is parsed back before it is accepted: " A" would return as "A", because
    // parseLine() trims inside the brackets, so it is refused. A backslash at either end is
    // refused too, as it would leave an empty part in the path.
    check(!key.isEmpty() && !hasLineBreak(key) && !key.contains(QLatin1Char(']')) &&
          !key.startsWith(QLatin1Char('\\')) && !key.endsWith(QLatin1Char('\\')) &&
          parsed.kind == LineKind::Header && parsed.path == key);
    if (hasKey(key))
        return;
    // New lines take the ending of the last one, so a file written with "\r\n" keeps it.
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
    // Parsing the whole line catches what the single tests miss: name "[a" with value "b]" makes
    // "[a=b]", which reads as a header. This runs before createKey() so that a refused value
    // leaves no new section behind.
    check(!hasLineBreak(name) && !name.contains(QLatin1Char('=')) && !hasLineBreak(value) &&
          parsed.kind == LineKind::Value && parsed.name == valueKey(name) && parsed.value == value);
    createKey(key);
    const QString section = folded(key);
    // The line the value is read from is the one that changes, in place.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        Line& line = lines[i];
        // Searching from the end finds the line that counts when a name is repeated, because
        // reindex() lets the later one win.
        if (line.kind != LineKind::Value || line.section != section || line.name != valueKey(name))
            continue;
        if (line.value == value)
            return;
        // The part up to the first "=" is taken from the old text, so a byte order mark before the
        // name survives.
        line = textLine(line.text.left(line.text.indexOf(QLatin1Char('=')) + 1) + value,
                        line.carriageReturn);
        reindex();
        return;
    }
    const qsizetype after = insertionPoint(section);
    lines.insert(after + 1, textLine(text, lines[after].carriageReturn));
    reindex();
}

void Registry::removeValue(const QString& key, const QString& name) {
    const QString section = folded(key);
    // Value lines before the first header carry an empty section, so an empty key would match and
    // delete them.
    if (section.isEmpty())
        return;
    const qsizetype before = lines.size();
    // All duplicates go at once; removing just the last would bring an earlier value back.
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
    // Every repeated header of the key goes, from the end backwards so that removals do not shift
    // the lines still to be seen. For "[A]", "", "[B]", removing B at 2 also takes the blank at 1,
    // and the loop goes on at 0. Comments in the section stay.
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

// For "[A]", "@=1", "", ";note", "[B]" the result for section "a" is 1, the line "@=1"; a section
// without values gives its header. With no header at all the result would be -1, which is why
// setValue() calls createKey() first.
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
    Line line = parseLine(text);
    line.carriageReturn = carriageReturn;
    return line;
}

// A line that is not recognised stays Other and keeps its text, so it is written back unchanged.
// Headers are tested before "=", so "[a=b]" is a header. Names and values are not trimmed, and the
// first "=" splits: "a=b=c" gives name "a" and value "b=c".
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

// Sections repeated in the file merge: the first header gives the spelling of the path, and a
// later value of the same name replaces the earlier one. Value lines also get their section here,
// which parseLine() cannot know.
void Registry::reindex() {
    // Lines are parsed once, when they are made: a change costs one pass here.
    entries.clear();
    QString current;
    for (Line& line : lines) {
        if (line.kind == LineKind::Header) {
            current = line.section;
            if (!current.isEmpty() && !entries.contains(current))
                entries.insert(current, Key{line.path, {}});
        } else if (line.kind == LineKind::Value) {
            // A value outside any section was not written here: no section
            // holds it, and it stays as it is.
            line.section = current;
            if (!current.isEmpty())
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
    return KeptBytesText::encode(out);
}

Registry Registry::fromText(const QByteArray& bytes) {
    Registry registry;
    if (bytes.isEmpty())
        return registry;
    QStringList texts = KeptBytesText::decode(bytes).split(QLatin1Char('\n'));
    // Text ending in "\n" splits into a last empty piece that is no line: "a\n" gives "a" and "".
    // The piece is dropped and remembered as finalNewline, so that text() can put the break back.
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

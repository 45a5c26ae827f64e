#include "com/Registry.h"

#include "runtime/Error.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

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

// What the system said, in French, with its own words after.
QString systemText(int code) {
    QString french;
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        french = QStringLiteral("le disque est plein");
        break;
    case EROFS:
        french = QStringLiteral("le système de fichiers est en lecture seule");
        break;
    case EACCES:
    case EPERM:
        french = QStringLiteral("accès refusé");
        break;
    case EIO:
        french = QStringLiteral("erreur d'entrée-sortie");
        break;
    case ENOTDIR:
        french = QStringLiteral("un élément du chemin n'est pas un dossier");
        break;
    case EISDIR:
        french = QStringLiteral("c'est un dossier");
        break;
    default:
        french = QStringLiteral("erreur du système");
        break;
    }
    return QStringLiteral("%1 (%2)").arg(french, QString::fromLocal8Bit(std::strerror(code)));
}

[[noreturn]] void fail(qint32 number, const QString& description) {
    throw vb::Error(number, source, description);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }
    // Closes now, so that a failure to close is seen.
    bool close() {
        const int closing = std::exchange(fd, -1);
        return ::close(closing) == 0;
    }

private:
    int fd;
};

constexpr mode_t othersMayWrite = S_IWGRP | S_IWOTH;
constexpr mode_t privateFile = S_IRUSR | S_IWUSR;
constexpr mode_t privateFolder = S_IRWXU;

// Files and folders of this user, or of the system's administrator, who could
// change them anyway.
bool trustedOwner(const struct stat& status) {
    return status.st_uid == ::geteuid() || status.st_uid == 0;
}

QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

struct FileContents {
    bool exists = false;
    struct stat status = {};
    QByteArray bytes;
};

FileContents readFile(const QString& path) {
    FileContents contents;
    // Not blocking: a pipe put in the file's place must not hold the reader.
    Descriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return contents;
        fail(errPathFileAccess,
             QStringLiteral("Impossible de lire le registre %1 : %2").arg(path, systemText(errno)));
    }
    if (::fstat(file.get(), &contents.status) != 0)
        fail(errPathFileAccess,
             QStringLiteral("Impossible de lire le registre %1 : %2").arg(path, systemText(errno)));
    contents.exists = true;
    if (S_ISDIR(contents.status.st_mode))
        fail(errPathFileAccess,
             QStringLiteral("Le registre %1 est un dossier et non un fichier").arg(path));
    if (!S_ISREG(contents.status.st_mode))
        fail(errPathFileAccess,
             QStringLiteral("Le registre %1 n'est pas un fichier ordinaire").arg(path));
    const auto tooLarge = [&] {
        fail(errPathFileAccess,
             QStringLiteral("Le registre %1 dépasse la taille qu'un registre peut avoir (%2 "
                            "octets) : il n'est ni lu ni modifié")
                 .arg(path)
                 .arg(Registry::largestFile));
    };
    if (contents.status.st_size > Registry::largestFile)
        tooLarge();
    // Read to the end whatever the size said: the file may grow meanwhile.
    QByteArray& bytes = contents.bytes;
    bytes.resize(qsizetype(contents.status.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > Registry::largestFile)
                tooLarge();
            bytes.resize(bytes.size() * 2);
        }
        const ssize_t got =
            ::read(file.get(), bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail(errPathFileAccess, QStringLiteral("Impossible de lire le registre %1 : %2")
                                        .arg(path, systemText(errno)));
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > Registry::largestFile)
        tooLarge();
    bytes.truncate(filled);
    return contents;
}

// Why a folder is not one to trust with the registry, or nothing. In a sticky
// folder only a file's owner may replace it.
QString untrustedFolder(const QString& folder, const struct stat& status) {
    if (!trustedOwner(status))
        return QStringLiteral("Le dossier %1 du registre appartient à un autre utilisateur")
            .arg(folder);
    if ((status.st_mode & othersMayWrite) && !(status.st_mode & S_ISVTX))
        return QStringLiteral("Le dossier %1 du registre peut être modifié par d'autres "
                              "utilisateurs")
            .arg(folder);
    return {};
}

// The file names the libraries that hosts load: one that another user could
// have written, or put in place, is not followed.
void checkTrusted(const QString& path, const struct stat& file) {
    const QString folderPath = folderOf(path);
    struct stat folder = {};
    if (::stat(QFile::encodeName(folderPath).constData(), &folder) != 0)
        fail(errPathFileAccess, QStringLiteral("Impossible de lire le dossier du registre %1 : %2")
                                    .arg(folderPath, systemText(errno)));
    QString reason = untrustedFolder(folderPath, folder);
    if (reason.isEmpty() && !trustedOwner(file))
        reason = QStringLiteral("Le registre %1 appartient à un autre utilisateur").arg(path);
    if (reason.isEmpty() && (file.st_mode & othersMayWrite))
        reason =
            QStringLiteral("Le registre %1 peut être modifié par d'autres utilisateurs").arg(path);
    if (!reason.isEmpty())
        fail(errPermissionDenied,
             reason + QStringLiteral(" : il n'est pas suivi, car il désigne les bibliothèques "
                                     "que les programmes chargent ; vérifiez-en le contenu, "
                                     "puis inscrivez de nouveau le composant (regserver) pour "
                                     "qu'il soit réécrit pour vous seul"));
}

// The registry's own folder, made or kept so that only this user can change
// what is in it. The folders above it are the user's, and left as they are.
void prepareFolder(const QString& folder) {
    const QByteArray name = QFile::encodeName(folder);
    const auto failed = [&](const QString& what, int code) {
        fail(code == EACCES || code == EPERM ? errPermissionDenied : errPathFileAccess,
             what.arg(folder, systemText(code)));
    };
    struct stat status = {};
    bool created = false;
    if (::stat(name.constData(), &status) != 0) {
        if (errno != ENOENT)
            failed(QStringLiteral("Impossible de lire le dossier du registre %1 : %2"), errno);
        if (!QDir().mkpath(folderOf(folder)))
            fail(errPathFileAccess,
                 QStringLiteral("Impossible de créer le dossier %1").arg(folderOf(folder)));
        created = ::mkdir(name.constData(), privateFolder) == 0;
        if (!created && errno != EEXIST)
            failed(QStringLiteral("Impossible de créer le dossier du registre %1 : %2"), errno);
        if (::stat(name.constData(), &status) != 0)
            failed(QStringLiteral("Impossible de lire le dossier du registre %1 : %2"), errno);
    }
    if (!S_ISDIR(status.st_mode))
        fail(errPathFileAccess,
             QStringLiteral("Le dossier du registre %1 n'est pas un dossier").arg(folder));
    if (status.st_uid == ::geteuid()) {
        // 0700 whatever the umask; one that others may write in is tightened.
        if ((created && (status.st_mode & 07777) != privateFolder) ||
            (status.st_mode & othersMayWrite)) {
            if (::chmod(name.constData(), privateFolder) != 0)
                failed(QStringLiteral("Impossible de protéger le dossier du registre %1 : %2"),
                       errno);
        }
    } else if (const QString reason = untrustedFolder(folder, status); !reason.isEmpty()) {
        fail(errPermissionDenied, reason + QStringLiteral(" : le registre n'y est pas écrit"));
    }
}

// Written beside the file and renamed over it once whole and on disk, mode
// 0600: a failure at any step leaves the old file as it was.
void writeFile(const QString& path, const QByteArray& bytes) {
    const auto failed = [&](int code) {
        fail(errPathFileAccess,
             QStringLiteral("Impossible d'écrire le registre %1 : %2").arg(path, systemText(code)));
    };
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0)
        failed(errno);
    struct Remover {
        const QByteArray& name;
        bool keep = false;
        ~Remover() {
            if (!keep)
                ::unlink(name.constData());
        }
    } remover{temporary};
    if (::fchmod(file.get(), privateFile) != 0)
        failed(errno);
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t put =
            ::write(file.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            failed(errno);
        written += put;
    }
    if (::fsync(file.get()) != 0)
        failed(errno);
    if (!file.close())
        failed(errno);
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        failed(errno);
    remover.keep = true;
    // The rename itself on disk. It has taken place either way: a failure
    // here is no reason to say that the file was not changed.
    Descriptor folder(
        ::open(QFile::encodeName(folderOf(path)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
}

// Tried again at short, uneven intervals until a deadline. QLockFile's own
// wait doubles its pauses: a program that lost a few times would sleep for
// seconds while the others take the lock in turn, and give up.
bool takeLock(QLockFile& lock) {
    const QDeadlineTimer deadline(30000);
    for (;;) {
        if (lock.tryLock(0))
            return true;
        if (lock.error() != QLockFile::LockFailedError || deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(2 + QRandomGenerator::global()->bounded(18)));
    }
}

} // namespace

QString Registry::filePath() {
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/components/registry.ini");
}

Registry Registry::read() {
    const QString path = filePath();
    const FileContents contents = readFile(path);
    if (contents.exists)
        checkTrusted(path, contents.status);
    return fromText(contents.bytes);
}

void Registry::update(const std::function<void(Registry&)>& change) {
    const QString path = filePath();
    prepareFolder(folderOf(path));
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!takeLock(lock))
        fail(errPermissionDenied,
             lock.error() == QLockFile::LockFailedError
                 ? QStringLiteral("Le registre %1 est occupé par un autre programme").arg(path)
                 : QStringLiteral("Impossible de verrouiller le registre %1 : le verrou %2 ne "
                                  "peut pas être créé")
                       .arg(path, lock.fileName()));
    // Read whoever wrote it: what is written next is this user's, mode 0600.
    const FileContents contents = readFile(path);
    Registry registry = fromText(contents.bytes);
    change(registry);
    const QByteArray after = registry.text();
    if (after.size() > largestFile)
        fail(errPathFileAccess,
             QStringLiteral("Le registre %1 dépasserait la taille qu'un registre peut avoir (%2 "
                            "octets) : il n'a pas été modifié")
                 .arg(path)
                 .arg(largestFile));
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
    writeFile(path, after);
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
    if (section.isEmpty())
        return;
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
    Line line = parseLine(text);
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

#include "data/StoreBackup.h"

#include "data/MemoStore.h"
#include "data/ado/Connection.h"
#include "data/ado/FileCopy.h"
#include "data/ado/SqliteProvider.h"
#include "identity/ApplicationName.h"
#include "runtime/App.h"
#include "runtime/Error.h"
#include "runtime/FileDescriptor.h"
#include "runtime/PrivateFile.h"
#include "runtime/UserFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString source = QStringLiteral("StoreBackup");

// How long the copy waits for a store that another program is writing.
constexpr int busyTries = 20;
constexpr int busyPauseMilliseconds = 100;

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

QString engineReason(int code) {
    switch (code & 0xff) {
    case SQLITE_FULL:
        return QStringLiteral("disque plein");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("base de mémos occupée par un autre programme");
    case SQLITE_IOERR:
        return QStringLiteral("erreur de lecture ou d'écriture du disque");
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return QStringLiteral("la copie ne peut pas être écrite");
    default:
        return QStringLiteral("erreur de la base : %1")
            .arg(QString::fromUtf8(sqlite3_errstr(code)));
    }
}

bool fail(QString* error, const QString& reason) {
    if (error)
        *error = reason;
    return false;
}

// Makes the folder and those above it that are missing, owner-only.
bool makePath(const QString& path, int* code) {
    if (::mkdir(encoded(path).constData(), 0700) == 0 || errno == EEXIST)
        return true;
    if (errno != ENOENT) {
        *code = errno;
        return false;
    }
    const QString parent = QFileInfo(path).absolutePath();
    if (parent == path || !makePath(parent, code))
        return false;
    if (::mkdir(encoded(path).constData(), 0700) == 0 || errno == EEXIST)
        return true;
    *code = errno;
    return false;
}

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// Copies the whole of `from` into the empty file `path`; a primary result code.
int copyDatabase(sqlite3* from, const QString& path) {
    sqlite3* raw = nullptr;
    int code = sqlite3_open_v2(encoded(path).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, DatabaseCloser> to(raw);
    if (code != SQLITE_OK)
        return code;
    // The copy is written under a temporary name and synced as a whole
    // afterwards: a journal would only slow it down.
    code = sqlite3_exec(to.get(), "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr,
                        nullptr, nullptr);
    if (code != SQLITE_OK)
        return code;
    sqlite3_backup* backup = sqlite3_backup_init(to.get(), "main", from, "main");
    if (!backup)
        return sqlite3_errcode(to.get());
    code = sqlite3_backup_step(backup, -1);
    for (int tries = 1; (code == SQLITE_BUSY || code == SQLITE_LOCKED) && tries < busyTries;
         ++tries) {
        sqlite3_sleep(busyPauseMilliseconds);
        code = sqlite3_backup_step(backup, -1);
    }
    const int finished = sqlite3_backup_finish(backup);
    if (code != SQLITE_DONE)
        return code;
    if (finished != SQLITE_OK)
        return finished;
    return sqlite3_close(to.release());
}

// A copy found in the folder: its date and its name.
struct Copy {
    QDate day;
    QString name;
};

QDate dateIn(const QRegularExpressionMatch& match) {
    return QDate(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
}

quint32 bigEndian(const unsigned char* bytes, int count) {
    quint32 value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// What holds the name of a day's copy.
enum class Holder { nothing, wholeCopy, folder, other, unknown };

// A whole copy is a file (not a link) with the store's mark whose header
// accounts for every byte of it: an empty file, a file cut short or grown, a
// database of another program and a file of another kind are not. Only the
// header is read, so that the start never pays for a pass over a large copy.
Holder holderOf(const QString& path, int* code) {
    struct stat info;
    if (::lstat(encoded(path).constData(), &info) != 0) {
        *code = errno;
        return errno == ENOENT ? Holder::nothing : Holder::unknown;
    }
    if (S_ISDIR(info.st_mode))
        return Holder::folder;
    if (!S_ISREG(info.st_mode))
        return Holder::other;
    // No link followed, and no wait on what is not a plain file after all.
    const int descriptor =
        ::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return Holder::other;
    unsigned char header[100];
    const bool read = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
                      ::pread(descriptor, header, sizeof header, 0) == ssize_t(sizeof header);
    ::close(descriptor);
    if (!read || std::memcmp(header, "SQLite format 3", 16) != 0)
        return Holder::other;
    const quint32 pageSize = bigEndian(header + 16, 2) == 1 ? 65536 : bigEndian(header + 16, 2);
    const quint32 pages = bigEndian(header + 28, 4);
    // The page count is valid only when written by the commit that the
    // change counter names.
    const bool countValid = bigEndian(header + 24, 4) == bigEndian(header + 92, 4);
    const bool marked = qint32(bigEndian(header + 68, 4)) == MemoStore::applicationId;
    if (pageSize < 512 || !countValid || pages == 0 || !marked ||
        quint64(info.st_size) != quint64(pages) * pageSize)
        return Holder::other;
    return Holder::wholeCopy;
}

} // namespace

QString StoreBackup::rootFolder() {
    return vb::UserFolders::dataHome() + QLatin1Char('/') + memo::applicationName +
           QStringLiteral("/sauvegardes");
}

QString StoreBackup::folderFor(const QString& programFolder) {
    const QFileInfo info(programFolder);
    // A folder reached through a link or "..", and the folder itself, have
    // one set of copies. A folder that is not there (yet) goes by its path.
    QString path = info.canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(info.absoluteFilePath());
    const QByteArray key =
        QCryptographicHash::hash(encoded(path), QCryptographicHash::Sha256).left(4).toHex();
    QString name = QFileInfo(path).fileName();
    if (name.isEmpty())
        name = QStringLiteral("racine");
    // The hash tells the folders apart; the name is only there to be read,
    // and is cut so that the whole stays within what a file name may hold.
    constexpr qsizetype nameRoom = 200;
    while (encoded(name).size() > nameRoom)
        name.chop(name.size() >= 2 && name.back().isLowSurrogate() ? 2 : 1);
    return rootFolder() + QLatin1Char('/') + name + QLatin1Char('-') + QString::fromLatin1(key);
}

StoreBackup::StoreBackup() : StoreBackup(folderFor(vb::App::Path())) {}

StoreBackup::StoreBackup(const QString& folder) : copies(folder) {}

QString StoreBackup::fileName(const QDate& day) {
    return QStringLiteral("Memo-") + day.toString(QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral(".mdb");
}

bool StoreBackup::makeFolder(QString* error) const {
    int code = 0;
    if (!makePath(copies, &code))
        return fail(error, QStringLiteral("le dossier « %1 » ne peut pas être créé (%2)")
                               .arg(copies, vb::systemErrorText(code)));
    struct stat info;
    if (::stat(encoded(copies).constData(), &info) != 0)
        return fail(error, QStringLiteral("le dossier « %1 » est inaccessible (%2)")
                               .arg(copies, vb::systemErrorText(errno)));
    if (!S_ISDIR(info.st_mode))
        return fail(error, QStringLiteral("« %1 » n'est pas un dossier").arg(copies));
    if (info.st_uid != ::geteuid())
        return fail(
            error,
            QStringLiteral("le dossier « %1 » appartient à un autre utilisateur").arg(copies));
    // The copies hold every memo: nobody else may list or read them.
    if ((info.st_mode & 07777) != 0700 && ::chmod(encoded(copies).constData(), 0700) != 0)
        return fail(error, QStringLiteral("les droits du dossier « %1 » ne peuvent pas être "
                                          "restreints (%2)")
                               .arg(copies, vb::systemErrorText(errno)));
    return true;
}

bool StoreBackup::makeCopy(const ado::Connection& store, const QDate& day, QString* error) const {
    const QString notMade = QStringLiteral("copie du jour non faite, ");
    sqlite3* from = nullptr;
    try {
        from = store.provider(source).handle();
    } catch (const vb::Error& failure) {
        return fail(error, notMade + failure.description());
    }
    return makeCopy(from, day, error);
}

bool StoreBackup::hasCopy(const QDate& day) const {
    int code = 0;
    return holderOf(copies + QLatin1Char('/') + fileName(day), &code) == Holder::wholeCopy;
}

bool StoreBackup::makeCopy(sqlite3* from, const QDate& day, QString* error) const {
    const QString notMade = QStringLiteral("copie du jour non faite, ");
    QString folderError;
    if (!makeFolder(&folderError))
        return fail(error, notMade + folderError);

    const QString target = copies + QLatin1Char('/') + fileName(day);
    int code = 0;
    switch (holderOf(target, &code)) {
    case Holder::wholeCopy:
        return prune(day, error);
    case Holder::folder:
        return fail(error, notMade + QStringLiteral("« %1 » est un dossier et non une copie : la "
                                                    "copie ne peut pas prendre son nom")
                                         .arg(target));
    case Holder::unknown:
        return fail(error, notMade + QStringLiteral("la copie « %1 » est inaccessible (%2)")
                                         .arg(target, vb::systemErrorText(code)));
    case Holder::nothing:
    case Holder::other:
        // A link, an empty or damaged file: the new copy takes its place at
        // once, by the rename below.
        break;
    }

    if (!writeCopy(from, fileName(day), notMade, error))
        return false;
    return prune(day, error);
}

bool StoreBackup::writeCopy(sqlite3* from, const QString& name, const QString& notMade,
                            QString* error) const {
    const QString target = copies + QLatin1Char('/') + name;
    // Under a name of its own until it is whole and on the disk.
    const vb::FileDescriptor folder = vb::PrivateFile::openFolder(copies);
    if (!folder.isOpen())
        return fail(error, notMade + QStringLiteral("le dossier « %1 » est inaccessible (%2)")
                                         .arg(copies, vb::systemErrorText(errno)));
    vb::PrivateFile file(folder.get(), encoded(name));
    // Closed before the engine opens it: closing another descriptor of a file
    // drops the locks that the engine holds on it.
    if (!file.create() || !file.close())
        return fail(error,
                    notMade + QStringLiteral("aucun fichier ne peut être créé dans « %1 » (%2)")
                                  .arg(copies, vb::systemErrorText(file.failure()->error)));

    const int copied =
        copyDatabase(from, copies + QLatin1Char('/') + QFile::decodeName(file.temporaryName()));
    if (copied != SQLITE_OK)
        return fail(error, notMade + QStringLiteral("la copie de la base de mémos a échoué (%1)")
                                         .arg(engineReason(copied)));
    // Written to the disk before it takes its final name.
    if (!file.sync())
        return fail(error,
                    notMade + QStringLiteral("la copie n'a pas pu être écrite sur le disque (%1)")
                                  .arg(vb::systemErrorText(file.failure()->error)));
    if (!file.place()) {
        const int code = file.failure()->error;
        if (!file.placed())
            return fail(error,
                        notMade + QStringLiteral("la copie ne peut pas prendre le nom « %1 » "
                                                 "(%2)")
                                      .arg(target, vb::systemErrorText(code)));
        // The new name itself reaches the disk with the folder.
        return fail(error, QStringLiteral("le dossier « %1 » n'a pas pu être écrit sur le disque "
                                          "(%2)")
                               .arg(copies, vb::systemErrorText(code)));
    }
    return true;
}

bool StoreBackup::makeCopyBeforeUpgrade(sqlite3* from, const QDateTime& when,
                                        QString* error) const {
    const QDate day = when.date();
    int code = 0;
    if (holderOf(copies + QLatin1Char('/') + fileName(day), &code) != Holder::wholeCopy)
        return makeCopy(from, day, error);
    // The day's copy was taken earlier, before the edits made since: the store
    // as it is now is kept beside it, and never pruned with the daily copies.
    const QString notMade = QStringLiteral("copie d'avant la mise à niveau non faite, ");
    QString folderError;
    if (!makeFolder(&folderError))
        return fail(error, notMade + folderError);
    if (!writeCopy(from, upgradeKeptName(when), notMade, error))
        return false;
    return prune(day, error);
}

QString StoreBackup::upgradeKeptName(const QDateTime& when) {
    return QStringLiteral("Memo-avant-mise-a-niveau-") +
           when.toString(QStringLiteral("yyyy-MM-dd-HHmmss")) + QStringLiteral(".mdb");
}

bool StoreBackup::prune(const QDate& day, QString* error) const {
    static const QRegularExpression copyName(
        QStringLiteral("^Memo-(\\d{4})-(\\d{2})-(\\d{2})\\.mdb$"));
    // What a copy interrupted on an earlier day left behind.
    static const QRegularExpression leftOver(
        QStringLiteral("^\\.Memo-(\\d{4})-(\\d{2})-(\\d{2})\\.mdb\\.[A-Za-z0-9]{6}$"));

    QList<Copy> found;
    QStringList abandoned;
    const QStringList names = QDir(copies).entryList(QDir::AllEntries | QDir::Hidden |
                                                     QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = copies + QLatin1Char('/') + name;
        if (const auto match = copyName.match(name); match.hasMatch()) {
            const QDate date = dateIn(match);
            // A copy dated after today (a clock set wrong for a while) is kept
            // and does not count: otherwise it would push out every new copy.
            if (date.isValid() && date <= day && ado::FileCopy::regularFile(path))
                found.append({date, name});
        } else if (const auto left = leftOver.match(name); left.hasMatch()) {
            const QDate date = dateIn(left);
            if (date.isValid() && date < day && ado::FileCopy::regularFile(path))
                abandoned.append(name);
        }
    }
    std::sort(found.begin(), found.end(),
              [](const Copy& a, const Copy& b) { return a.day > b.day; });
    for (qsizetype i = kept; i < found.size(); ++i)
        abandoned.append(found[i].name);
    for (const QString& name : abandoned) {
        const QString path = copies + QLatin1Char('/') + name;
        if (::unlink(encoded(path).constData()) != 0 && errno != ENOENT)
            return fail(error, QStringLiteral("l'ancienne copie « %1 » n'a pas pu être supprimée "
                                              "(%2)")
                                   .arg(path, vb::systemErrorText(errno)));
    }
    return true;
}

void StoreBackup::atStart(const ado::Connection& store) const {
    QString error;
    if (!makeCopy(store, QDate::currentDate(), &error))
        report(error);
}

void StoreBackup::report(QString error) {
    error.replace(QLatin1Char('\n'), QLatin1Char(' '));
    while (error.endsWith(QLatin1Char('.')))
        error.chop(1);
    const QByteArray line =
        QStringLiteral("memo : sauvegarde de la base de mémos : %1.\n").arg(error).toLocal8Bit();
    std::fputs(line.constData(), stderr);
}

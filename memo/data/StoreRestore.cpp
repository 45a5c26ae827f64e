#include "data/StoreRestore.h"

#include "data/MemoStore.h"
#include "data/StoreBackup.h"
#include "data/StoreCloseRecord.h"
#include "data/ado/FileCopy.h"
#include "data/ado/SqliteProvider.h"
#include "runtime/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QScopeGuard>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString source = QStringLiteral("StoreRestore");
const QString storeName = QStringLiteral("Memo.mdb");

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

constexpr qint32 restoreFailed = vb::vbObjectError + 1;

vb::Error refused(const QString& reason) {
    return vb::Error(restoreFailed, source,
                     reason + QStringLiteral(" La base de mémos en place n'est pas changée."));
}

bool exists(const QString& path, struct stat* info) {
    return ::lstat(encoded(path).constData(), info) == 0;
}

// The journals that the engine keeps beside a store.
const char* const journals[] = {"-wal", "-journal"};

// A free name for a file about to be made in `folder`.
QString temporaryName(const QString& folder, const QString& name) {
    QByteArray pattern = encoded(folder + QStringLiteral("/.") + name + QStringLiteral(".XXXXXX"));
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0)
        return QString();
    ::close(descriptor);
    ::unlink(pattern.constData());
    return QFile::decodeName(pattern);
}

// Checks the copy as a store at opening, on a copy of it in `work`: the checks
// take in its journals and set it up, which is not for the file given. Leaves
// in `work` one file, whole on the disk, with no journal beside it.
QString prepare(const QString& copy, const QString& work) {
    const QString candidate = work + QLatin1Char('/') + QFileInfo(copy).fileName();
    if (const int number = ado::FileCopy::copyWithJournals(copy, candidate))
        throw refused(QStringLiteral("La copie « %1 » ne peut pas être recopiée dans « %2 » (%3).")
                          .arg(copy, work, vb::systemErrorText(number)));
    try {
        const ado::SqliteProvider checked(candidate, source, MemoStore::policy(),
                                          ado::SqliteProvider::Check::Full,
                                          ado::SqliteProvider::Older::Keep);
        // Everything into the file itself, which goes in place alone.
        const int code = sqlite3_wal_checkpoint_v2(checked.handle(), "main",
                                                   SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        if (code != SQLITE_OK)
            throw refused(
                QStringLiteral("La copie « %1 » ne peut pas être préparée (%2).")
                    .arg(copy, vb::systemErrorText((code & 0xff) == SQLITE_FULL ? ENOSPC : EIO)));
    } catch (const vb::Error& error) {
        if (error.number() == restoreFailed)
            throw;
        throw refused(error.description());
    }
    struct stat info;
    const QString wal = candidate + QStringLiteral("-wal");
    if (exists(wal, &info) && info.st_size > 0)
        throw refused(QStringLiteral("La copie « %1 » ne peut pas être préparée (%2).")
                          .arg(copy, vb::systemErrorText(EIO)));
    ::unlink(encoded(wal).constData());
    ::unlink(encoded(candidate + QStringLiteral("-shm")).constData());
    if (const int code = ado::FileCopy::syncPath(candidate))
        throw refused(QStringLiteral("La copie « %1 » ne peut pas être préparée (%2).")
                          .arg(copy, vb::systemErrorText(code)));
    return candidate;
}

struct Kept {
    QStringList paths;    // every file made, the store first
    bool journal = false; // a journal of the store kept with it
    QString apart;        // where a file beside it that is no journal of it went
};

// Keeps the store and its journals, as they are, in `copies`. A file in the
// place of a journal that the store's opening would refuse is kept too, under
// a name that no opening looks at: with the copy, it would stop the copy
// from ever being opened.
Kept keep(const QString& store, const QString& copies) {
    QString error;
    if (!StoreBackup(copies).makeFolder(&error))
        throw refused(
            QStringLiteral("La base de mémos remplacée ne peut pas être gardée : %1.").arg(error));
    QString name = StoreRestore::keptName(QDateTime::currentDateTime());
    struct stat info;
    for (int other = 2; exists(copies + QLatin1Char('/') + name, &info); ++other)
        name = StoreRestore::keptName(QDateTime::currentDateTime())
                   .replace(QStringLiteral(".mdb"), QStringLiteral("-%1.mdb").arg(other));
    const QString kept = copies + QLatin1Char('/') + name;

    QList<QPair<QString, QString>> files; // made under a temporary name, then its own
    QStringList placed;
    Kept made;
    auto abandon = [&](const QString& reason) {
        for (const auto& [temporary, final] : files)
            ::unlink(encoded(temporary).constData());
        for (const QString& path : placed)
            ::unlink(encoded(path).constData());
        return refused(QStringLiteral("La base de mémos remplacée ne peut pas être gardée dans "
                                      "« %1 » (%2).")
                           .arg(copies, reason));
    };
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-journal")}) {
        if (!ado::FileCopy::regularFile(store + suffix))
            continue;
        const bool foreign =
            suffix == QStringLiteral("-journal") && !ado::SqliteProvider::takesJournal(store);
        const QString keptSuffix = foreign ? suffix + QStringLiteral("-non-repris") : suffix;
        const QString temporary = temporaryName(copies, name + keptSuffix);
        if (temporary.isEmpty())
            throw abandon(vb::systemErrorText(errno));
        if (const int number = ado::FileCopy::copy(store + suffix, temporary))
            throw abandon(vb::systemErrorText(number));
        files.append({temporary, kept + keptSuffix});
        if (foreign)
            made.apart = kept + keptSuffix;
        else
            made.journal = made.journal || !suffix.isEmpty();
    }
    for (const auto& [temporary, final] : files) {
        if (::rename(encoded(temporary).constData(), encoded(final).constData()) != 0)
            throw abandon(vb::systemErrorText(errno));
        placed.append(final);
    }
    if (const int number = ado::FileCopy::syncPath(copies))
        throw abandon(vb::systemErrorText(number));
    made.paths = placed;
    return made;
}

} // namespace

QString StoreRestore::keptName(const QDateTime& when) {
    return QStringLiteral("Memo-avant-restauration-") +
           when.toString(QStringLiteral("yyyy-MM-dd-HHmmss")) + QStringLiteral(".mdb");
}

QString StoreRestore::restore(const QString& programFolder, const QString& file,
                              const QString& copiesFolder) {
    const QString folder = QDir::cleanPath(QDir(programFolder).absolutePath());
    const QString store = folder + QLatin1Char('/') + storeName;
    const QString copy = QFileInfo(file).absoluteFilePath();

    // A regular file, readable, that is not the store itself.
    struct stat copyInfo;
    if (::stat(encoded(copy).constData(), &copyInfo) != 0)
        throw refused(errno == ENOENT || errno == ENOTDIR
                          ? QStringLiteral("La copie « %1 » est introuvable.").arg(copy)
                          : QStringLiteral("La copie « %1 » est inaccessible (%2).")
                                .arg(copy, vb::systemErrorText(errno)));
    if (!S_ISREG(copyInfo.st_mode))
        throw refused(QStringLiteral("« %1 » n'est pas un fichier de base de mémos.").arg(copy));
    const int readable = ::open(encoded(copy).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (readable < 0)
        throw refused(QStringLiteral("La copie « %1 » ne peut pas être lue (%2).")
                          .arg(copy, vb::systemErrorText(errno)));
    ::close(readable);
    struct stat storeInfo;
    const bool storeThere = exists(store, &storeInfo);
    if (storeThere && !S_ISREG(storeInfo.st_mode))
        throw refused(QStringLiteral("« %1 » n'est pas un fichier de base de mémos.").arg(store));
    if (storeThere && storeInfo.st_dev == copyInfo.st_dev && storeInfo.st_ino == copyInfo.st_ino)
        throw refused(QStringLiteral("« %1 » est la base de mémos elle-même.").arg(copy));

    // Work done beside the store, so that the copy takes its name in one step.
    QByteArray pattern =
        encoded(folder + QStringLiteral("/.") + storeName + QStringLiteral("-restauration-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw refused(QStringLiteral("Le dossier « %1 » n'accepte pas de fichier nouveau (%2).")
                          .arg(folder, vb::systemErrorText(errno)));
    const QString work = QFile::decodeName(pattern);
    const auto discard = qScopeGuard([&work] { QDir(work).removeRecursively(); });

    const QString candidate = prepare(copy, work);

    bool replaced = false;
    for (const char* suffix : journals)
        replaced = replaced || ado::FileCopy::regularFile(store + QLatin1String(suffix));
    const QString copies = copiesFolder.isEmpty() ? StoreBackup::folderFor(folder) : copiesFolder;
    const Kept kept = storeThere || replaced ? keep(store, copies) : Kept();
    auto forget = [&kept]() {
        for (const QString& path : kept.paths)
            ::unlink(encoded(path).constData());
    };

    // The journals go aside first, so that a failure can put them back.
    QList<QPair<QString, QString>> moved;
    auto putBack = [&]() {
        for (auto it = moved.crbegin(); it != moved.crend(); ++it)
            ::rename(encoded(it->second).constData(), encoded(it->first).constData());
        forget();
    };
    for (const QString& suffix :
         {QStringLiteral("-wal"), QStringLiteral("-journal"), QStringLiteral("-shm")}) {
        struct stat info;
        if (!exists(store + suffix, &info))
            continue;
        const QString aside = work + QStringLiteral("/remplacee") + suffix;
        if (::rename(encoded(store + suffix).constData(), encoded(aside).constData()) != 0) {
            const int number = errno;
            putBack();
            throw refused(QStringLiteral("Le journal « %1 » ne peut pas être enlevé (%2).")
                              .arg(store + suffix, vb::systemErrorText(number)));
        }
        moved.append({store + suffix, aside});
    }
    // The record of the replaced store's last close describes a file that goes.
    StoreCloseRecord(store, StoreBackup::folderFor(folder)).remove();
    if (::rename(encoded(candidate).constData(), encoded(store).constData()) != 0) {
        const int number = errno;
        putBack();
        throw refused(QStringLiteral("La copie ne peut pas prendre le nom « %1 » (%2).")
                          .arg(store, vb::systemErrorText(number)));
    }
    // The new name reaches the disk with the folder; the store is in place
    // whatever this says.
    ado::FileCopy::syncPath(folder);

    if (kept.paths.isEmpty())
        return QStringLiteral("La copie « %1 » est mise en place comme base de mémos « %2 » ; il "
                              "n'y avait pas de base à remplacer.")
            .arg(copy, store);
    QString said = QStringLiteral("La base de mémos « %1 » est remplacée par la copie « %2 » ; "
                                  "celle qu'elle remplace est gardée dans « %3 »%4.")
                       .arg(store, copy, kept.paths.first(),
                            kept.journal ? QStringLiteral(", avec son journal") : QString());
    if (!kept.apart.isEmpty())
        said += QStringLiteral(" « %1 », trouvé à côté sans être un journal de cette base, est "
                               "gardé à part dans « %2 ».")
                    .arg(store + QStringLiteral("-journal"), kept.apart);
    return said;
}

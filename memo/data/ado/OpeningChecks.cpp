/*
 * Decides from a store's first bytes, its folder and the files beside it whether the engine may
 * open it, and words the refusals. The constructor runs the three checks in order and throws at
 * the first that fails, so an object that exists has passed them all. The header read by the first
 * check is used again by the last, which sets the flags for the journals found. Those flags then
 * choose the wording of damaged() and notStore(), which blame the journal when one had a part in
 * the store's state.
 */
#include "data/ado/OpeningChecks.h"

#include "data/ado/EngineErrors.h"
#include "runtime/Error.h"

#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ado {

namespace {

// The fields of the database header that are read before the engine sees the
// file: its first bytes, the format versions that tell how it is written, the
// layout's number and the mark of the application's stores.
constexpr int headerSize = 100;
// The explicit length keeps the closing zero byte in the comparison; a length found by scanning
// the text would stop before it.
const QByteArray headerStart("SQLite format 3\0", 16);
constexpr int writeFormatOffset = 18;
constexpr int readFormatOffset = 19;
constexpr char walFormat = 2;
constexpr int userVersionOffset = 60;
constexpr int applicationIdOffset = 68;

// Whether the header is that of a store written through the write-ahead journal.
bool walHeader(const QByteArray& header) {
    // The size test comes first because takesJournal() may pass an empty header, which then counts
    // as not written through the write-ahead journal.
    return header.size() > readFormatOffset &&
           (header[writeFormatOffset] == walFormat || header[readFormatOffset] == walFormat);
}

// Reads four bytes, the most significant first: 0, 0, 1, 2 give 258. The quint8 casts keep a byte
// of 0x80 or more from spreading its sign over the others. The caller must make sure that offset +
// 3 lies inside the header.
qint32 bigEndian(const QByteArray& header, int offset) {
    return static_cast<qint32>(
        (quint32(quint8(header[offset])) << 24) | (quint32(quint8(header[offset + 1])) << 16) |
        (quint32(quint8(header[offset + 2])) << 8) | quint32(quint8(header[offset + 3])));
}

// The stores are written through the write-ahead journal only: a rollback
// journal beside one was written for another database.
bool ownJournal(bool walStore, const struct stat& journal) {
    return !walStore && S_ISREG(journal.st_mode);
}

// Only builds the error; the caller has to throw it.
vb::Error refused(const QString& source, const QString& description) {
    return EngineErrors::providerError(source, description);
}

} // namespace

// The policy is kept by reference and must outlive this object, as versionRefusal() reads it again
// later. checkCompanions() must come after checkFile(), which fills the header it judges the
// journal by.
OpeningChecks::OpeningChecks(const QString& storePath, const QString& errorSource,
                             const StorePolicy& rules)
    : path(storePath), source(errorSource), policy(rules),
      storeName(QFileInfo(storePath).fileName()), storeFolder(QFileInfo(storePath).absolutePath()) {
    checkFile();
    checkFolder();
    checkCompanions();
}

void OpeningChecks::checkFile() {
    const QFileInfo info(path);
    if (!info.exists())
        throw refused(
            source,
            QStringLiteral("Le fichier de base de mémos « %1 » est introuvable.").arg(path));
    if (!info.isFile())
        throw refused(source,
                      QStringLiteral("« %1 » n'est pas un fichier de base de mémos.").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw refused(source, QStringLiteral("Le fichier de base de mémos « %1 » ne peut pas être "
                                             "lu (accès refusé).")
                                  .arg(path));
    header = file.read(headerSize);
    file.close();
    // Told apart from a short header only for the sake of a clearer message.
    if (header.isEmpty())
        throw refused(source, QStringLiteral("Le fichier « %1 » est vide : ce n'est pas une base "
                                             "de mémos.")
                                  .arg(storeName));
    // A file of 40 bytes is refused even if its start is right. Past this point the header has its
    // full 100 bytes, so the reads at offsets 60 and 68 stay inside it.
    if (header.size() < headerSize || !header.startsWith(headerStart))
        throw refused(source, QStringLiteral("Le fichier « %1 » n'est pas une base de données "
                                             "reconnue.")
                                  .arg(storeName));
    if (bigEndian(header, applicationIdOffset) != policy.applicationId)
        throw refused(
            source,
            QStringLiteral("Le fichier « %1 » n'est pas une base de mémos.").arg(storeName));
    // What the journal beside it holds may change the version; it is read
    // again once the engine has taken the journal in.
    if (const QString refusal = versionRefusal(bigEndian(header, userVersionOffset));
        !refusal.isEmpty())
        throw refused(source, refusal);
}

// The write-ahead journal and its index are made beside the store.
void OpeningChecks::checkFolder() {
    // AT_EACCESS asks with the effective user and group, those that creating a file will use,
    // where the default would ask with the real ones. Making a file in a folder takes both the
    // write and the search permission.
    if (::faccessat(AT_FDCWD, QFile::encodeName(storeFolder).constData(), W_OK | X_OK,
                    AT_EACCESS) != 0)
        throw refused(source, QStringLiteral("Le dossier « %1 » de la base de mémos n'accepte pas "
                                             "l'écriture : le journal de la base ne peut pas y "
                                             "être créé, elle n'est pas ouverte.")
                                  .arg(storeFolder));
}

void OpeningChecks::checkCompanions() {
    const QString walName = storeName + QStringLiteral("-wal");
    struct stat beside;
    // lstat() does not follow links, so a link bearing the journal's name is seen as a link and
    // refused as not being a regular file.
    const bool journalThere =
        ::lstat(QFile::encodeName(path + QStringLiteral("-journal")).constData(), &beside) == 0;
    // For a store marked as write-ahead, a rollback journal of any size is refused, even an empty
    // one.
    if (journalThere && !ownJournal(walHeader(header), beside))
        throw refused(source, foreignCompanion(journalName()));
    // An empty rollback journal is accepted but holds nothing to take in. This must be worked out
    // before the next lstat(), which reuses `beside`.
    toPlay = journalThere && beside.st_size > 0;
    walThere = ::lstat(QFile::encodeName(path + QStringLiteral("-wal")).constData(), &beside) == 0;
    if (walThere && !S_ISREG(beside.st_mode))
        throw refused(source, foreignCompanion(walName));
    // An empty write-ahead journal is reported by walFound() but does not count as recovering.
    fromJournal = toPlay || (walThere && beside.st_size > 0);
}

QString OpeningChecks::foreignCompanion(const QString& companion) const {
    return QStringLiteral("« %1 », trouvé à côté de la base de mémos « %2 », n'est pas un journal "
                          "de cette base : elle n'est pas ouverte, et les fichiers sont laissés "
                          "tels quels.")
        .arg(companion, storeName);
}

QString OpeningChecks::damaged() const {
    // When both journals hold something, the rollback journal is the one named.
    if (fromJournal)
        return QStringLiteral("La base de mémos « %1 », complétée par le journal « %2 » trouvé à "
                              "côté, est endommagée : elle n'est pas ouverte, et les fichiers "
                              "sont laissés tels quels.")
            .arg(storeName, toPlay ? journalName() : storeName + QStringLiteral("-wal"));
    return QStringLiteral("La base de mémos « %1 » est endommagée : elle ne peut pas être ouverte.")
        .arg(storeName);
}

QString OpeningChecks::notStore() const {
    // With a journal in play, the wrong content may come from it and not from the file, so the
    // store is called damaged. During checkFile() the flag is still false, so a bad version in the
    // header itself gets the plain wording.
    if (fromJournal)
        return damaged();
    return QStringLiteral("Le fichier « %1 » n'est pas une base de mémos.").arg(storeName);
}

QString OpeningChecks::versionRefusal(qint32 version) const {
    // With a current version of 5, version 7 is refused as newer, whatever the policy knows.
    // Version 3 is refused only if the policy does not know it, and then as no store at all.
    const qint32 current = policy.currentVersion;
    if (version > current)
        return QStringLiteral("La base de mémos « %1 » est de la version %2, plus récente que la "
                              "version %3 que connaît ce programme : elle n'est pas ouverte, et "
                              "le fichier est laissé tel quel.")
            .arg(storeName)
            .arg(version)
            .arg(current);
    if (!policy.knowsVersion(version))
        return notStore();
    return QString();
}

QString OpeningChecks::uncheckable(int number) const {
    return QStringLiteral("La base de mémos « %1 » a, à côté, un journal « %2 » à reprendre, qui "
                          "ne peut pas être vérifié avant (%3) : elle n'est pas ouverte, et les "
                          "fichiers sont laissés tels quels.")
        .arg(storeName, journalName(), vb::systemErrorText(number));
}

bool OpeningChecks::takesJournal(const QString& path) {
    struct stat journal;
    // Any failure of lstat(), not just a missing file, answers that there is no journal to take.
    if (::lstat(QFile::encodeName(path + QStringLiteral("-journal")).constData(), &journal) != 0)
        return false;
    QFile file(path);
    // A file that cannot be read gives an empty header; the answer then rests only on the journal
    // being a regular file.
    const QByteArray header = file.open(QIODevice::ReadOnly) ? file.read(headerSize) : QByteArray();
    return ownJournal(walHeader(header), journal);
}

} // namespace ado

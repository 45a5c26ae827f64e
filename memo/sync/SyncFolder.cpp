/*
 * Stores batches as numbered JSON files, one folder per computer, under a shared root. Writing
 * makes the computer's folder when needed, opens it and replaces the batch inside it; listing
 * keeps the subfolders whose names are computer identifiers; reading tells a batch that is not
 * there from one that cannot be read. The object holds just the root path, so what it reports
 * comes from the disk at the time of the call.
 */
#include "sync/SyncFolder.h"

#include "runtime/Error.h"
#include "runtime/FileDescriptor.h"
#include "runtime/PrivateFile.h"
#include "sync/SyncBatch.h"
#include "sync/SyncChange.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

SyncFolder::SyncFolder(QString path) : root(std::move(path)) {}

QString SyncFolder::computerFolder(const QString& poste) const {
    return root + QLatin1Char('/') + poste;
}

// The width is a minimum filled with zeros, so up to twelve digits the order of names is the order
// of numbers: 9 and 10 give 000000000009.json and 000000000010.json.
QString SyncFolder::batchName(qint64 lot) {
    return QStringLiteral("%1.json").arg(lot, 12, 10, QLatin1Char('0'));
}

bool SyncFolder::write(const QString& poste, qint64 lot, const QByteArray& bytes,
                       QString* error) const {
    // The shared folder itself is the user's: missing, it is a disk not
    // mounted or a folder moved, not one to make.
    if (!QFileInfo(root).isDir()) {
        *error = QStringLiteral("le dossier est introuvable");
        return false;
    }
    const QString own = computerFolder(poste);
    // EEXIST counts as success, because the folder may appear between the test and mkdir. Mode
    // 0700 keeps it to its owner.
    if (!QFileInfo(own).isDir() && ::mkdir(QFile::encodeName(own).constData(), 0700) != 0 &&
        errno != EEXIST) {
        *error = vb::systemErrorText(errno);
        return false;
    }
    const vb::FileDescriptor folder = vb::PrivateFile::openFolder(own);
    if (!folder.isOpen()) {
        *error = vb::systemErrorText(errno);
        return false;
    }
    const vb::PrivateFile::Result result =
        vb::PrivateFile::replace(folder.get(), QFile::encodeName(batchName(lot)), bytes);
    if (!result.saved && result.failure)
        *error = result.failure->description();
    return result.saved;
}

bool SyncFolder::computers(const QString& own, QStringList* found, QString* error) const {
    const QDir folder(root);
    if (!folder.exists()) {
        *error = QStringLiteral("le dossier est introuvable");
        return false;
    }
    // Without this test an unreadable folder would list as empty and pass for one where no other
    // computer shares.
    if (!QFileInfo(root).isReadable()) {
        *error = QStringLiteral("le dossier ne peut pas être lu");
        return false;
    }
    // Whatever else is there (the sync program's own files and folders,
    // another program's) is none of ours.
    found->clear();
    for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        if (name != own && SyncChange::isComputerId(name))
            found->append(name);
    found->sort();
    return true;
}

SyncFolder::Found SyncFolder::read(const QString& poste, qint64 lot, QByteArray* bytes,
                                   QString* error) const {
    const QByteArray path =
        QFile::encodeName(computerFolder(poste) + QLatin1Char('/') + batchName(lot));
    const vb::PrivateFile::Reading reading =
        vb::PrivateFile::read(AT_FDCWD, path, SyncBatch::largestFile);
    // This goes before the switch because the problem is `none` both for a missing file and for
    // one that was read. An absent batch leaves `bytes` and `error` untouched.
    if (!reading.exists && reading.problem == vb::PrivateFile::Reading::none)
        return Found::absent;
    switch (reading.problem) {
    case vb::PrivateFile::Reading::none:
        *bytes = reading.contents;
        return Found::read;
    case vb::PrivateFile::Reading::tooLarge:
        *error = QStringLiteral("fichier trop grand");
        return Found::unreadable;
    case vb::PrivateFile::Reading::notRegular:
    case vb::PrivateFile::Reading::folder:
        *error = QStringLiteral("ce n'est pas un fichier");
        return Found::unreadable;
    default:
        *error = vb::systemErrorText(reading.error);
        return Found::unreadable;
    }
}

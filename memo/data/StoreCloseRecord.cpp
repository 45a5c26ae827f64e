#include "data/StoreCloseRecord.h"

#include "data/StoreBackup.h"
#include "runtime/FileDescriptor.h"
#include "runtime/PrivateFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The store's own path, through links, so that two names of one file share
// a record, and two files of one name do not.
QString recordName(const QString& storePath) {
    const QFileInfo info(storePath);
    QString path = info.canonicalFilePath();
    if (path.isEmpty())
        path = info.absoluteFilePath();
    const QByteArray key =
        QCryptographicHash::hash(QFile::encodeName(path), QCryptographicHash::Sha256)
            .left(4)
            .toHex();
    return QStringLiteral(".fermeture-") + info.fileName() + QLatin1Char('-') +
           QString::fromLatin1(key);
}

} // namespace

StoreCloseRecord::StoreCloseRecord(const QString& storePath)
    : StoreCloseRecord(storePath, StoreBackup().folder()) {}

StoreCloseRecord::StoreCloseRecord(const QString& storePath, const QString& copiesFolder)
    : folder(copiesFolder), name(recordName(storePath)) {}

QByteArray StoreCloseRecord::read() {
    const vb::PrivateFile::Reading found =
        vb::PrivateFile::read(AT_FDCWD, QFile::encodeName(filePath()), largest);
    if (!found.exists || found.problem != vb::PrivateFile::Reading::none)
        return QByteArray();
    return found.contents;
}

void StoreCloseRecord::remove() {
    // Not synced: after a crash, the write-ahead journal that any write
    // leaves beside the store says that it is not whole, whatever is found
    // here.
    ::unlink(QFile::encodeName(filePath()).constData());
}

bool StoreCloseRecord::write(const QByteArray& text) {
    if (!StoreBackup(folder).makeFolder(nullptr))
        return false;
    const vb::FileDescriptor opened = vb::PrivateFile::openFolder(folder);
    if (!opened.isOpen())
        return false;
    return vb::PrivateFile::replace(opened.get(), QFile::encodeName(name), text).saved;
}

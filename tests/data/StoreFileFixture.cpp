/*
 * Points the program's application path at a temporary folder while a test lives, and clears it
 * afterwards. That path is shared by the whole process: the connection string and the connection
 * are built from it, while the store is created by its file path, so a test creates the store
 * before it opens it.
 */
#include "StoreFileFixture.h"

#include "data/MemoStore.h"
#include "runtime/App.h"
#include "support/StoreConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>
#include <sys/stat.h>

StoreFileFixture::StoreFileFixture() {
    vb::App::setPath(folder.path());
}

StoreFileFixture::~StoreFileFixture() {
    vb::App::setPath(QString());
}

QString StoreFileFixture::connectionString() {
    return StoreConnection::connectionString(vb::App::Path());
}

void StoreFileFixture::createStore() const {
    QString error;
    ASSERT_TRUE(MemoStore::createEmpty(storePath(), &error)) << error.toStdString();
}

std::shared_ptr<ado::Connection> StoreFileFixture::open() const {
    return StoreConnection::open(vb::App::Path());
}

StoreFileFixture::Snapshot StoreFileFixture::snapshot(const QString& path) {
    Snapshot result;
    result.bytes = TempFolder::read(path);
    struct stat info;
    // Whole nanoseconds, so two writes within one second still differ: 2 s and 5 ns give
    // 2000000005. A file that cannot be examined keeps 0.
    if (::stat(QFile::encodeName(path).constData(), &info) == 0)
        result.modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    result.entries =
        QDir(QFileInfo(path).absolutePath())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    return result;
}

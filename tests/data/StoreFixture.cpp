/*
 * Gives each test a temporary program folder through the process-wide application path, set on
 * construction and cleared on destruction. The connection string is written out here and takes its
 * folder from that path, so it is only right while the fixture lives. A store has to be created
 * before a connection is opened on it.
 */
#include "StoreFixture.h"

#include "data/MemoStore.h"
#include "runtime/App.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>
#include <sys/stat.h>

StoreFixture::StoreFixture() {
    vb::App::setPath(folder.path());
}

StoreFixture::~StoreFixture() {
    vb::App::setPath(QString());
}

QString StoreFixture::connectionString() {
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + vb::App::Path() +
           QStringLiteral("\\Memo.mdb;Persist Security Info=False");
}

void StoreFixture::createStore() const {
    QString error;
    ASSERT_TRUE(MemoStore::createEmpty(storePath(), &error)) << error.toStdString();
}

std::shared_ptr<ado::Connection> StoreFixture::open() const {
    auto connection = std::make_shared<ado::Connection>();
    // Open receives empty arguments, so the cursor location and the connection string have to be
    // set before it.
    connection->setCursorLocation(ado::adUseClient);
    connection->setConnectionString(connectionString());
    connection->Open(QString(), QString(), QString(), ado::adConnectUnspecified);
    return connection;
}

StoreFixture::Snapshot StoreFixture::snapshot(const QString& path) {
    Snapshot result;
    result.bytes = TempFolder::read(path);
    struct stat info;
    // If the file cannot be examined, the time stays 0; otherwise it is in nanoseconds, so that
    // quick successive writes differ.
    if (::stat(QFile::encodeName(path).constData(), &info) == 0)
        result.modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    result.entries =
        QDir(QFileInfo(path).absolutePath())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    return result;
}

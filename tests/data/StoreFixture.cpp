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
    connection->setCursorLocation(ado::adUseClient);
    connection->setConnectionString(connectionString());
    connection->Open(QString(), QString(), QString(), ado::adConnectUnspecified);
    return connection;
}

void StoreFixture::rawExec(const QString& path, const QString& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    const std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
}

QString StoreFixture::rawValue(const QString& path, const QString& sql) {
    sqlite3* db = nullptr;
    QString value;
    // Read-write, so that closing removes the journal files as the program does.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

StoreFixture::Snapshot StoreFixture::snapshot(const QString& path) {
    Snapshot result;
    result.bytes = TempFolder::read(path);
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) == 0)
        result.modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    result.entries =
        QDir(QFileInfo(path).absolutePath())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    return result;
}

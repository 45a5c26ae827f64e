// A content save that meets a failing disk at any of its writes, syncs,
// truncations or deletions reports no success unless the save is kept, damages
// nothing, and works at the next try once the disk works again.

#include "FaultyVfs.h"
#include "StoreFileFixture.h"

#include "data/ado/SqliteProvider.h"
#include "data/clsDataSource.h"
#include "runtime/Error.h"

#include <QFile>
#include <sqlite3.h>

namespace {

const QString before = QStringLiteral("avant ");
// Long enough to fill several pages of the file.
const QString after = QStringLiteral("après ") + QString(20000, QLatin1Char('z')) + ' ';

class StoreFaults : public StoreFileFixture {
protected:
    void freshStore() {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(storePath() + suffix);
        createStore();
        RawStore::exec(
            storePath(),
            QStringLiteral("INSERT INTO Themes VALUES (1, 'Maison', 1); INSERT INTO Memos "
                           "VALUES (1, 1, 'Clés', '%1', '2000-01-01 00:00:00', "
                           "'2000-01-01 00:00:00', 1), (2, 1, 'Facture', 'à payer ', "
                           "'2000-01-01 00:00:00', '2000-01-01 00:00:00', 2)")
                .arg(before));
    }

    // Opened as the program opens it; `copying` makes every commit copy the
    // journal into the store at once, as happens when the journal is full.
    std::shared_ptr<ado::Connection> connect(bool copying) {
        auto connection = open();
        if (copying)
            sqlite3_wal_autocheckpoint(connection->provider(QString()).handle(), 1);
        return connection;
    }

    static void save(const std::shared_ptr<ado::Connection>& connection) {
        clsDataSource source;
        source.setConnect(connection);
        source.Lire(QStringLiteral("sp_Memo_Upd_Contenu"), {after, qint16(1)});
    }

    // The two memos' contents, as the program reads them on `connection`.
    static QStringList contents(const std::shared_ptr<ado::Connection>& connection) {
        clsDataSource source;
        source.setConnect(connection);
        QStringList list;
        const auto records = source.Lire(QStringLiteral("sp_memo_getall"), {qint32(1)});
        for (; !records->Eof(); records->MoveNext())
            list << records->Fields().Item(QStringLiteral("Memo")).Value().asString();
        return list;
    }

    QString quickCheck() const { return RawStore::value(storePath(), "PRAGMA quick_check"); }

    FaultyVfs disk;
};

} // namespace

TEST_F(StoreFaults, AFailedSaveIsReportedDamagesNothingAndWorksAtTheNextTry) {
    const QString diskFull =
        QStringLiteral("Le disque est plein : la modification n'a pas été enregistrée.");
    const QString ioError = QStringLiteral("Erreur de lecture ou d'écriture sur la base de mémos.");
    for (const bool copying : {false, true}) {
        SCOPED_TRACE(copying ? "save copying the journal into the store" : "save");
        freshStore();
        QList<FaultyVfs::Point> points;
        {
            auto connection = connect(copying);
            disk.record();
            save(connection);
            points = disk.points();
            disk.pass();
        }
        ASSERT_FALSE(points.isEmpty());

        for (int number = 1; number <= points.size(); ++number) {
            for (const int code : {SQLITE_IOERR, SQLITE_FULL}) {
                const FaultyVfs::Point& point = points[number - 1];
                SCOPED_TRACE(QStringLiteral("%1 %2 of %3, %4")
                                 .arg(FaultyVfs::kindName(point.kind))
                                 .arg(number)
                                 .arg(point.file, code == SQLITE_FULL ? "disk full" : "I/O error")
                                 .toStdString());
                freshStore();
                auto connection = connect(copying);
                disk.failAt(number, code);
                bool saved = true;
                try {
                    save(connection);
                } catch (const vb::Error& error) {
                    saved = false;
                    EXPECT_EQ(error.source(), QStringLiteral("ADODB.Command"));
                    EXPECT_TRUE(error.description() == diskFull || error.description() == ioError)
                        << error.description().toStdString();
                }
                disk.pass();
                EXPECT_TRUE(disk.failed());
                EXPECT_EQ(quickCheck(), QStringLiteral("ok"));
                if (saved) {
                    // Only what follows the commit, copying a journal that is
                    // already safe, may fail without the save failing.
                    EXPECT_EQ(contents(connection), QStringList({after, "à payer "}));
                } else {
                    EXPECT_EQ(contents(connection), QStringList({before, "à payer "}));
                    EXPECT_EQ(
                        RawStore::value(storePath(), "SELECT Memo FROM Memos WHERE IdMemo = 1"),
                        before);
                    // The next try, on the same connection, once the disk works.
                    EXPECT_NO_THROW(save(connection));
                    EXPECT_EQ(contents(connection), QStringList({after, "à payer "}));
                }
                connection.reset();
                // The file as the program finds it at its next start.
                EXPECT_EQ(contents(open()), QStringList({after, "à payer "}));
                EXPECT_EQ(quickCheck(), QStringLiteral("ok"));
            }
        }
    }
}

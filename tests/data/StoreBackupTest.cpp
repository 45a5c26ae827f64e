// The day's copy of the store: made through the engine from the open store,
// whole and owner-only, once a day, the seven newest kept, and a failure that
// costs one line and nothing else.

#include "FaultyVfs.h"
#include "StoreFixture.h"

#include "data/StoreBackup.h"
#include "data/clsDataSource.h"
#include "runtime/App.h"
#include "runtime/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

const QDate day(2024, 3, 5);

class StoreBackupTest : public StoreFixture {
public:
    void SetUp() override {
        createStore();
        store = open();
        addMemo(QStringLiteral("Clés"), QStringLiteral("sous le pot "));
    }

    void addMemo(const QString& title, const QString& content) {
        clsDataSource source;
        source.setConnect(store);
        if (source.Lire(QStringLiteral("sp_Theme_GetAll"), {})->RecordCount() == 0)
            source.Lire(QStringLiteral("sp_Theme_Insert"), {QStringLiteral("Maison")});
        source.Lire(QStringLiteral("sp_Memo_Insert"), {qint16(1), title, content});
    }

    QString copies() const { return folder.file(QStringLiteral("data/Tarvelle/sauvegardes")); }
    QString copyOf(const QDate& date) const {
        return copies() + QLatin1Char('/') + StoreBackup::fileName(date);
    }

    // The titles and contents of a copy, read from a program folder of its own
    // after the copy was put back there as the store, and opened as the
    // program opens its store.
    QString putBackAndRead(const QString& copy) const {
        const QString programFolder = folder.file(QStringLiteral("remise"));
        QDir(programFolder).removeRecursively();
        QDir().mkpath(programFolder);
        const QString restored = programFolder + QStringLiteral("/Memo.mdb");
        EXPECT_TRUE(QFile::copy(copy, restored));
        vb::App::setPath(programFolder);
        QString memos;
        try {
            auto connection = open();
            clsDataSource source;
            source.setConnect(connection);
            auto records = source.Lire(QStringLiteral("sp_memo_getall"), {qint16(1)});
            for (; !records->Eof(); records->MoveNext())
                memos += records->Fields().Item(QStringLiteral("NomMemo")).Value().asString() +
                         QLatin1Char('=') +
                         records->Fields().Item(QStringLiteral("Memo")).Value().asString() +
                         QLatin1Char(';');
        } catch (const vb::Error& error) {
            ADD_FAILURE() << error.description().toStdString();
        }
        vb::App::setPath(folder.path());
        return memos;
    }

    static int mode(const QString& path) {
        struct stat info;
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                       : -1;
    }

    static QStringList entries(const QString& path) {
        QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                 QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

    std::shared_ptr<ado::Connection> store;
};

} // namespace

TEST_F(StoreBackupTest, TheCopyIsAWholeOwnerOnlyStoreWithTheMemosAndTheStoreIsLeftAsItWas) {
    EXPECT_EQ(StoreBackup::defaultFolder(), copies());
    // A folder left open to others is closed again.
    QDir().mkpath(copies());
    ::chmod(QFile::encodeName(copies()).constData(), 0755);
    const Snapshot before = snapshot(storePath());

    QString error;
    ASSERT_TRUE(StoreBackup().makeCopy(*store, day, &error)) << error.toStdString();

    EXPECT_EQ(entries(copies()), QStringList{QStringLiteral("Memo-2024-03-05.mdb")});
    EXPECT_EQ(mode(copies()), 0700);
    EXPECT_EQ(mode(copyOf(day)), 0600);
    EXPECT_EQ(snapshot(storePath()), before);
    EXPECT_EQ(putBackAndRead(copyOf(day)), QStringLiteral("Clés=sous le pot ;"));
    // The store goes on as before.
    addMemo(QStringLiteral("Pain"), QStringLiteral("ce soir "));
    EXPECT_EQ(RawStore::value(storePath(), QStringLiteral("SELECT count(*) FROM Memos")),
              QStringLiteral("2"));
}

TEST_F(StoreBackupTest, OneCopyADayTakenAtTheFirstStartOfTheDay) {
    const StoreBackup backup;
    QString error;
    ASSERT_TRUE(backup.makeCopy(*store, day, &error)) << error.toStdString();
    addMemo(QStringLiteral("Pain"), QStringLiteral("ce soir "));

    // Started again the same day: the morning's copy stays as it was.
    const Snapshot morning = snapshot(copyOf(day));
    ASSERT_TRUE(backup.makeCopy(*store, day, &error)) << error.toStdString();
    EXPECT_EQ(snapshot(copyOf(day)), morning);
    EXPECT_EQ(putBackAndRead(copyOf(day)), QStringLiteral("Clés=sous le pot ;"));

    // The next day, a new copy with the new memo.
    ASSERT_TRUE(backup.makeCopy(*store, day.addDays(1), &error)) << error.toStdString();
    EXPECT_EQ(putBackAndRead(copyOf(day.addDays(1))),
              QStringLiteral("Clés=sous le pot ;Pain=ce soir ;"));
    EXPECT_EQ(entries(copies()), (QStringList{QStringLiteral("Memo-2024-03-05.mdb"),
                                              QStringLiteral("Memo-2024-03-06.mdb")}));

    // At the program's start, the copy is today's and nothing is said.
    const QDate today = QDate::currentDate();
    testing::internal::CaptureStderr();
    backup.atStart(*store);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Either day, should the test run across midnight.
    EXPECT_TRUE(QFileInfo::exists(copyOf(today)) ||
                QFileInfo::exists(copyOf(QDate::currentDate())));
    EXPECT_EQ(entries(copies()).size(), 3);
}

TEST_F(StoreBackupTest, TheSevenNewestAreKeptAndNoOtherFileIsTouched) {
    const StoreBackup backup;
    QString error;
    // Seven days of copies, not in order.
    for (int back : {3, 7, 1, 5, 2, 6, 4})
        ASSERT_TRUE(backup.makeCopy(*store, day.addDays(-back), &error)) << error.toStdString();
    ASSERT_EQ(entries(copies()).size(), 7);

    // Files that are not copies, or not copies that count.
    const QStringList others{
        QStringLiteral("notes.txt"),
        QStringLiteral("Memo-ancienne.mdb"),
        QStringLiteral("Memo-2024-02-30.mdb"), // no such day
        QStringLiteral("memo-2001-01-01.mdb"), // not the copies' name
        QStringLiteral("Memo-2001-01-01.mdb-wal"),
        QStringLiteral("Memo-2099-01-01.mdb"),         // dated after today: kept, never counted
        QStringLiteral(".Memo-2024-03-05.mdb.Ab12Cd"), // a copy of today under way
    };
    for (const QString& name : others)
        folder.write(QStringLiteral("data/Tarvelle/sauvegardes/") + name, "à garder");
    // A folder with a copy's name is not a copy.
    QDir().mkpath(copies() + QStringLiteral("/Memo-2001-01-02.mdb"));
    // An interrupted copy of an earlier day goes.
    folder.write(QStringLiteral("data/Tarvelle/sauvegardes/.Memo-2024-03-01.mdb.xY34zW"), "");

    ASSERT_TRUE(backup.makeCopy(*store, day, &error)) << error.toStdString();

    QStringList expected = others;
    expected << QStringLiteral("Memo-2001-01-02.mdb");
    for (int back = 0; back < 7; ++back)
        expected << StoreBackup::fileName(day.addDays(-back));
    expected.sort();
    EXPECT_EQ(entries(copies()), expected);
    for (const QString& name : others)
        EXPECT_EQ(TempFolder::read(copies() + QLatin1Char('/') + name), QByteArray("à garder"))
            << name.toStdString();
    EXPECT_TRUE(QFileInfo(copies() + QStringLiteral("/Memo-2001-01-02.mdb")).isDir());
}

TEST_F(StoreBackupTest, ACopyThatCannotBeMadeIsOneLineAndTheStoreGoesOn) {
    struct Case {
        const char* name;
        QString folder;
        QString said;
    };
    // A file where a folder of the path would be, or where the copies' folder would be.
    folder.write(QStringLiteral("fichier"), "x");
    folder.write(QStringLiteral("sauvegardes"), "x");
    const QList<Case> cases{
        {"a file in the path", folder.file(QStringLiteral("fichier/sauvegardes")),
         QStringLiteral("ne peut pas être créé")},
        {"a file in the folder's place", folder.file(QStringLiteral("sauvegardes")),
         QStringLiteral("n'est pas un dossier")},
    };
    // What the start says: one line, ended by one full stop.
    auto lineAtStart = [](const StoreBackup& backup, const ado::Connection& connection) {
        testing::internal::CaptureStderr();
        backup.atStart(connection);
        const QString said = QString::fromLocal8Bit(testing::internal::GetCapturedStderr());
        EXPECT_TRUE(said.startsWith(
            QStringLiteral("memo : sauvegarde de la base de mémos : copie du jour non faite, ")))
            << said.toStdString();
        EXPECT_EQ(said.count(QLatin1Char('\n')), 1) << said.toStdString();
        EXPECT_TRUE(said.endsWith(QStringLiteral(".\n")) && !said.endsWith(QStringLiteral("..\n")))
            << said.toStdString();
        return said;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(StoreBackup(c.folder).makeCopy(*store, day, &error));
        EXPECT_TRUE(error.contains(c.said)) << error.toStdString();
        EXPECT_TRUE(error.contains(c.folder)) << error.toStdString();
        EXPECT_TRUE(lineAtStart(StoreBackup(c.folder), *store).contains(c.said));
    }
    EXPECT_EQ(TempFolder::read(folder.file(QStringLiteral("sauvegardes"))), QByteArray("x"));
    addMemo(QStringLiteral("Pain"), QStringLiteral("ce soir "));
    EXPECT_EQ(RawStore::value(storePath(), QStringLiteral("SELECT count(*) FROM Memos")),
              QStringLiteral("2"));

    // Nor from a connection that is not open.
    ado::Connection closed;
    QString error;
    EXPECT_FALSE(StoreBackup().makeCopy(closed, day, &error));
    EXPECT_FALSE(error.isEmpty());
    lineAtStart(StoreBackup(), closed);
    EXPECT_FALSE(QFileInfo::exists(copies()));

    // A disk that fills up during the copy leaves no part of it behind.
    FaultyVfs disk;
    disk.failAt(1, SQLITE_FULL);
    EXPECT_FALSE(StoreBackup().makeCopy(*store, day, &error));
    EXPECT_TRUE(disk.failed());
    EXPECT_TRUE(error.contains(QStringLiteral("disque plein"))) << error.toStdString();
    EXPECT_EQ(entries(copies()), QStringList());
}

TEST_F(StoreBackupTest, OnlyAWholeCopyHoldsTheDaysNameWhateverElseIsReplacedOrNamed) {
    const StoreBackup backup;
    // A whole copy of an earlier day, taken by the program, and kept aside.
    const QString aside = folder.file(QStringLiteral("ailleurs"));
    QString error;
    ASSERT_TRUE(StoreBackup(aside).makeCopy(*store, day.addDays(-1), &error))
        << error.toStdString();
    const QString earlier = aside + QLatin1Char('/') + StoreBackup::fileName(day.addDays(-1));
    const QByteArray whole = TempFolder::read(earlier);
    ASSERT_GT(whole.size(), 1024);
    // The store moves on, so that a new copy tells itself from the old one.
    addMemo(QStringLiteral("Pain"), QStringLiteral("ce soir "));
    const QString oldMemos = QStringLiteral("Clés=sous le pot ;");
    const QString newMemos = QStringLiteral("Clés=sous le pot ;Pain=ce soir ;");

    enum Outcome { kept, replaced, named };
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        Outcome outcome;
    };
    auto file = [](const QByteArray& bytes) {
        return [bytes](const QString& path) {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        };
    };
    const QList<Case> cases{
        {"a whole copy", file(whole), kept},
        {"a dangling link",
         [](const QString& path) { QFile::link(path + QStringLiteral(".absent"), path); },
         replaced},
        {"a link to a whole copy elsewhere",
         [&](const QString& path) { QFile::link(earlier, path); }, replaced},
        {"an empty file", file({}), replaced},
        {"a text file", file("pas une base"), replaced},
        {"a copy cut short", file(whole.left(whole.size() / 2)), replaced},
        {"a copy grown", file(whole + QByteArray(4096, '\0')), replaced},
        {"a copy without its header's mark",
         file(whole.left(68) + QByteArray(4, '\0') + whole.mid(72)), replaced},
        {"a named pipe",
         [](const QString& path) { ::mkfifo(QFile::encodeName(path).constData(), 0600); },
         replaced},
        {"a folder",
         [](const QString& path) {
             QDir().mkpath(path);
             QFile inside(path + QStringLiteral("/dedans"));
             ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
         },
         named},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(copies()).removeRecursively();
        QDir().mkpath(copies());
        const QString target = copyOf(day);
        c.make(target);
        QString error;
        const bool made = backup.makeCopy(*store, day, &error);
        struct stat info;
        ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &info), 0);
        switch (c.outcome) {
        case kept:
            EXPECT_TRUE(made) << error.toStdString();
            EXPECT_EQ(TempFolder::read(target), whole);
            break;
        case replaced:
            EXPECT_TRUE(made) << error.toStdString();
            // Nothing but a file is read back: a pipe would never end.
            if (!S_ISREG(info.st_mode)) {
                ADD_FAILURE() << "not a file";
                continue;
            }
            EXPECT_EQ(mode(target), 0600);
            EXPECT_EQ(putBackAndRead(target), newMemos);
            EXPECT_EQ(entries(copies()), QStringList{StoreBackup::fileName(day)});
            break;
        case named:
            EXPECT_FALSE(made);
            EXPECT_TRUE(error.contains(QStringLiteral("« %1 » est un dossier").arg(target)))
                << error.toStdString();
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(entries(target), QStringList{QStringLiteral("dedans")});
            EXPECT_EQ(entries(copies()), QStringList{StoreBackup::fileName(day)});
            break;
        }
    }
    // The copy that the links named is left as it was.
    EXPECT_EQ(TempFolder::read(earlier), whole);
    EXPECT_EQ(putBackAndRead(earlier), oldMemos);

    // At the start, a folder in the day's place is one line of the usual kind.
    QDir(copies()).removeRecursively();
    for (const QDate& date : {QDate::currentDate(), QDate::currentDate().addDays(1)})
        QDir().mkpath(copyOf(date));
    testing::internal::CaptureStderr();
    backup.atStart(*store);
    const QString said = QString::fromLocal8Bit(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(said.startsWith(
        QStringLiteral("memo : sauvegarde de la base de mémos : copie du jour non faite, « ")))
        << said.toStdString();
    EXPECT_TRUE(said.endsWith(QStringLiteral(
        " est un dossier et non une copie : la copie ne peut pas prendre son nom.\n")))
        << said.toStdString();
    EXPECT_EQ(said.count(QLatin1Char('\n')), 1) << said.toStdString();
}

// The day's copy of the store: made through the engine from the open store,
// whole and owner-only, once a day, the seven newest kept, and a failure that
// costs one line and nothing else.

#include "FaultyVfs.h"
#include "StoreFileFixture.h"

#include "data/DayCopy.h"
#include "data/MemoStore.h"
#include "data/StoreBackup.h"
#include "data/clsDataSource.h"
#include "runtime/App.h"
#include "runtime/Error.h"
#include "runtime/SystemCalls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <functional>
#include <future>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

namespace {

const QDate day(2024, 3, 5);

class StoreBackupTest : public StoreFileFixture {
public:
    void SetUp() override {
        createStore();
        store = open();
        addMemo(QStringLiteral("Clés"), QStringLiteral("sous le pot "));
    }

    void addMemo(const QString& title, const QString& content) { addMemo(store, title, content); }
    static void addMemo(const std::shared_ptr<ado::Connection>& to, const QString& title,
                        const QString& content) {
        clsDataSource source;
        source.setConnect(to);
        if (source.Lire(QStringLiteral("sp_Theme_GetAll"), {})->RecordCount() == 0)
            source.Lire(QStringLiteral("sp_Theme_Insert"), {QStringLiteral("Maison")});
        source.Lire(QStringLiteral("sp_Memo_Insert"), {qint16(1), title, content});
    }

    // The copies of the fixture's store: the program folder is the test's folder.
    QString copies() const { return StoreBackup::folderFor(folder.path()); }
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

    // Writes a file at a path below the test's folder.
    QString writeAt(const QString& path, const QByteArray& bytes) const {
        return folder.write(QDir(folder.path()).relativeFilePath(path), bytes);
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
    // In the user's data folder, named after the program folder.
    EXPECT_EQ(StoreBackup().folder(), copies());
    const QFileInfo where(copies());
    EXPECT_EQ(where.absolutePath(), folder.file(QStringLiteral("data/Tarvelle/sauvegardes")));
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^%1-[0-9a-f]{8}$")
                        .arg(QRegularExpression::escape(QFileInfo(folder.path()).fileName())))
                    .match(where.fileName())
                    .hasMatch())
        << where.fileName().toStdString();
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

// The build's program folder and an installed one, of the same name, each
// started first on one of two days: each store has its own copies, and the
// copies that an older version left in the common folder stay as they were.
TEST_F(StoreBackupTest, EachProgramFolderKeepsItsOwnCopiesWhicheverStartsFirst) {
    struct Program {
        QString folder;
        QString memos;
        std::shared_ptr<ado::Connection> store;
    };
    QList<Program> programs{
        {folder.file(QStringLiteral("construction/bin")), QStringLiteral("Essai=vide ;"), {}},
        {folder.file(QStringLiteral("installe/bin")), QStringLiteral("Clés=sous le pot ;"), {}}};
    for (Program& program : programs) {
        ASSERT_TRUE(QDir().mkpath(program.folder));
        QString error;
        ASSERT_TRUE(MemoStore::createEmpty(program.folder + QStringLiteral("/Memo.mdb"), &error))
            << error.toStdString();
        vb::App::setPath(program.folder);
        program.store = open();
        const QStringList memo = program.memos.chopped(1).split(QLatin1Char('='));
        addMemo(program.store, memo[0], memo[1]);
    }
    // More than seven of them, all dated before the days of the test.
    const QString common = folder.file(QStringLiteral("data/Tarvelle/sauvegardes"));
    QStringList older;
    for (int back = 1; back <= 9; ++back)
        older << writeAt(common + QLatin1Char('/') + StoreBackup::fileName(day.addDays(-back)),
                         "copie d'une version précédente");

    for (const int first : {0, 1}) {
        const QDate date = day.addDays(first);
        for (const int index : {first, 1 - first}) {
            vb::App::setPath(programs[index].folder);
            QString error;
            ASSERT_TRUE(StoreBackup().makeCopy(*programs[index].store, date, &error))
                << error.toStdString();
        }
    }
    vb::App::setPath(folder.path());

    EXPECT_NE(StoreBackup::folderFor(programs[0].folder),
              StoreBackup::folderFor(programs[1].folder));
    for (const Program& program : programs) {
        SCOPED_TRACE(program.folder.toStdString());
        const QString copies = StoreBackup::folderFor(program.folder);
        EXPECT_EQ(QFileInfo(copies).absolutePath(), common);
        EXPECT_EQ(entries(copies),
                  (QStringList{StoreBackup::fileName(day), StoreBackup::fileName(day.addDays(1))}));
        EXPECT_EQ(mode(copies), 0700);
        for (const QDate& date : {day, day.addDays(1)})
            EXPECT_EQ(putBackAndRead(copies + QLatin1Char('/') + StoreBackup::fileName(date)),
                      program.memos);
    }
    for (const QString& path : older)
        EXPECT_EQ(TempFolder::read(path), QByteArray("copie d'une version précédente"))
            << path.toStdString();
    EXPECT_EQ(entries(common).size(), older.size() + programs.size());
}

// memo started through a link to its program folder (as from ~/.local/bin)
// finds the copies of its real folder; another folder of the same name has
// copies of its own.
TEST_F(StoreBackupTest, ALinkOrADetourToAProgramFolderLeadsToItsOwnCopies) {
    const QString real = folder.file(QStringLiteral("lib/tarvelle"));
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QDir().mkpath(folder.file(QStringLiteral("autre/tarvelle"))));
    ASSERT_TRUE(QDir().mkpath(folder.file(QStringLiteral("liens"))));
    ASSERT_TRUE(QFile::link(real, folder.file(QStringLiteral("liens/memo"))));
    ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("lib")), folder.file(QStringLiteral("l"))));

    const QString own = StoreBackup::folderFor(real);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^tarvelle-[0-9a-f]{8}$"))
                    .match(QFileInfo(own).fileName())
                    .hasMatch())
        << own.toStdString();
    EXPECT_EQ(QFileInfo(own).absolutePath(),
              folder.file(QStringLiteral("data/Tarvelle/sauvegardes")));
    const struct {
        const char* what;
        QString programFolder;
        bool same;
    } cases[] = {
        {"a link to the folder", folder.file(QStringLiteral("liens/memo")), true},
        {"a link to the folder above", folder.file(QStringLiteral("l/tarvelle")), true},
        {"a way through ..", folder.file(QStringLiteral("liens/../lib/./tarvelle")), true},
        {"a slash at the end", real + QLatin1Char('/'), true},
        {"another folder of the same name", folder.file(QStringLiteral("autre/tarvelle")), false},
        {"a folder not there", folder.file(QStringLiteral("absent/tarvelle")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString copies = StoreBackup::folderFor(c.programFolder);
        EXPECT_EQ(copies == own, c.same) << copies.toStdString();
        EXPECT_TRUE(QFileInfo(copies).fileName().startsWith(QStringLiteral("tarvelle-")))
            << copies.toStdString();
    }

    // The name of a program folder as long as a name may be still leaves room
    // for the hash.
    const QString longName = folder.file(QString(250, QLatin1Char('e')));
    ASSERT_TRUE(QDir().mkpath(longName));
    vb::App::setPath(longName);
    const StoreBackup backup;
    vb::App::setPath(folder.path());
    QString error;
    EXPECT_TRUE(backup.makeCopy(*store, day, &error)) << error.toStdString();
    EXPECT_EQ(entries(backup.folder()), QStringList{StoreBackup::fileName(day)});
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
        writeAt(copies() + QLatin1Char('/') + name, "à garder");
    // A folder with a copy's name is not a copy.
    QDir().mkpath(copies() + QStringLiteral("/Memo-2001-01-02.mdb"));
    // An interrupted copy of an earlier day goes.
    writeAt(copies() + QStringLiteral("/.Memo-2024-03-01.mdb.xY34zW"), "");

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

// The day's copy is written aside: its maker goes on while the copy waits to
// make its file, the store takes a new memo meanwhile, and the copy then made is
// whole and holds the store as it was when the copy began.
TEST_F(StoreBackupTest, TheDaysCopyIsWrittenAsideAndHoldsTheStoreAsItWasWhenItBegan) {
    vb::SystemCalls& used = vb::SystemCalls::used();
    const vb::SystemCalls real = used;
    const auto restore = qScopeGuard([&used, &real] { used = real; });
    const std::thread::id caller = std::this_thread::get_id();
    std::promise<std::thread::id> opening;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::once_flag first;
    used.openat = [&](int folder, const char* name, int flags, mode_t mode) {
        // Held only away from the caller: a copy made in its thread goes
        // through, and is caught below.
        std::call_once(first, [&] {
            opening.set_value(std::this_thread::get_id());
            if (std::this_thread::get_id() != caller)
                released.wait();
        });
        return real.openat(folder, name, flags, mode);
    };
    DayCopy copy(StoreBackup(), *store, day);
    // Released before the copy is waited for, should an assertion stop here.
    const auto releaseOnFailure = qScopeGuard([&release, &released] {
        if (released.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            release.set_value();
    });
    auto opened = opening.get_future();
    ASSERT_EQ(opened.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    ASSERT_NE(opened.get(), caller);
    EXPECT_FALSE(QFileInfo::exists(copyOf(day)));
    addMemo(QStringLiteral("Pain"), QStringLiteral("ce soir "));
    release.set_value();
    copy.wait();

    EXPECT_EQ(putBackAndRead(copyOf(day)), QStringLiteral("Clés=sous le pot ;"));
    EXPECT_EQ(RawStore::value(storePath(), QStringLiteral("SELECT count(*) FROM Memos")),
              QStringLiteral("2"));
    EXPECT_EQ(entries(copies()), QStringList{StoreBackup::fileName(day)});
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
        // The copy taken aside says the same line, once it has ended.
        testing::internal::CaptureStderr();
        DayCopy(backup, connection, day).wait();
        EXPECT_EQ(QString::fromLocal8Bit(testing::internal::GetCapturedStderr()), said);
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

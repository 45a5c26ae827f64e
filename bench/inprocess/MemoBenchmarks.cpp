// The program's own costs at the largest store it can show: one theme holding
// 32,767 memos, the most that the lists' 16-bit positions reach.

#include "com/ServerLibraries.h"
#include "data/MemoStore.h"
#include "data/StoreCloseRecord.h"
#include "data/ado/Connection.h"
#include "data/ado/Recordset.h"
#include "data/ado/SqliteProvider.h"
#include "data/clsDataSource.h"
#include "forms/Clock.h"
#include "forms/ListBox.h"
#include "mainwindow/Affichage.h"
#include "mainwindow/Memo.h"
#include "mainwindow/frm_main.h"
#include "runtime/App.h"
#include "settings/Settings.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {

constexpr int fullTheme = 32767;
constexpr int smallTheme = 100;

QTemporaryDir* workFolder = nullptr;

QString programFolder(int memos) {
    return workFolder->filePath(QStringLiteral("programme-%1").arg(memos));
}

QString storePath(int memos) {
    return programFolder(memos) + QStringLiteral("/Memo.mdb");
}

void check(int code, sqlite3* db) {
    if (code != SQLITE_OK && code != SQLITE_DONE)
        qFatal("store fixture: %s", sqlite3_errmsg(db));
}

// A store with one theme of `memos` memos, each a line of text, as a user's
// notes would be.
void makeStore(int memos) {
    QDir().mkpath(programFolder(memos));
    QString error;
    if (!MemoStore::createEmpty(storePath(memos), &error))
        qFatal("%s", qPrintable(error));
    sqlite3* db = nullptr;
    check(sqlite3_open(QFile::encodeName(storePath(memos)).constData(), &db), db);
    check(sqlite3_exec(db,
                       "BEGIN; INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (1, 'Tout', 1)",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, "
                             "DateLastMMemo, Rang) VALUES (?1, 1, ?2, ?3, '2026-03-01 08:30:00', "
                             "'2026-12-01 17:45:12', ?1)",
                             -1, &insert, nullptr),
          db);
    for (int id = 1; id <= memos; ++id) {
        const QByteArray title = QStringLiteral("Mémo numéro %1").arg(id).toUtf8();
        const QByteArray body =
            QStringLiteral("Idée %1 : rappeler le plombier, acheter du pain et relire les notes "
                           "de la réunion de mardi.")
                .arg(id)
                .toUtf8();
        sqlite3_bind_int(insert, 1, id);
        sqlite3_bind_text(insert, 2, title.constData(), title.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, body.constData(), body.size(), SQLITE_TRANSIENT);
        check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

std::shared_ptr<ado::Connection> openStore(int memos) {
    auto connection = std::make_shared<ado::Connection>();
    connection->setCursorLocation(ado::adUseClient);
    connection->Open(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") +
                     storePath(memos));
    return connection;
}

std::shared_ptr<ado::Recordset> readMemos(const std::shared_ptr<ado::Connection>& connection) {
    clsDataSource source;
    source.setConnect(connection);
    return source.Lire(QStringLiteral("sp_memo_getall"), {qint32(1)});
}

void resetProgramState() {
    Memo::cnxMemo.reset();
    Memo::dsMemo.reset();
    Memo::rsThemes.reset();
    Memo::rsMemos.reset();
    Memo::bRemplissage = false;
    Memo::vIndexTheme = vb::Variant();
    Memo::vIndexMemo = vb::Variant();
    Memo::bContenuModifie = vb::Variant();
    Memo::vIdMemo = vb::Variant();
}

// The main window loaded on a store, its slide run on a clock that moves on
// at each reading.
std::unique_ptr<frm_main> loadWindow(int memos) {
    resetProgramState();
    vb::App::setPath(programFolder(memos));
    for (const char* key : {"FirstLaunch", "IndexCurrentTheme", "IndexCurrentMemo"})
        forms::SaveSetting(QStringLiteral("Tarvelle"), QStringLiteral("ApplicationSettings"),
                           QString::fromLatin1(key), QStringLiteral("0"));
    auto window = std::make_unique<frm_main>();
    window->load();
    return window;
}

void openingChecks(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(openStore(fullTheme));
}
BENCHMARK(openingChecks)->Unit(benchmark::kMillisecond);

// The same opening of a store closed as the program closes it at its end:
// the file as recorded then, only its header and layout are read.
void openingAfterCleanClose(benchmark::State& state) {
    openStore(fullTheme)->Close();
    for (auto _ : state) {
        const auto connection = openStore(fullTheme);
        state.PauseTiming();
        const bool everyPage = connection->provider(QString()).checkedEveryPage();
        connection->Close();
        if (everyPage) {
            state.SkipWithError("the opening read every page");
            break;
        }
        state.ResumeTiming();
    }
    // The other benchmarks open the store as after a copy or a crash.
    StoreCloseRecord(storePath(fullTheme)).remove();
}
BENCHMARK(openingAfterCleanClose)->Unit(benchmark::kMillisecond);

void readRecordset(benchmark::State& state) {
    const auto connection = openStore(fullTheme);
    for (auto _ : state)
        benchmark::DoNotOptimize(readMemos(connection));
}
BENCHMARK(readRecordset)->Unit(benchmark::kMillisecond);

void fillList(benchmark::State& state) {
    const auto connection = openStore(fullTheme);
    const auto memos = readMemos(connection);
    forms::ListBox list;
    for (auto _ : state)
        RemplitBox(QStringLiteral("NomMemo"), &list, memos, 0, QString());
}
BENCHMARK(fillList)->Unit(benchmark::kMillisecond);

void startUp(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(loadWindow(static_cast<int>(state.range(0))));
}
BENCHMARK(startUp)->Arg(smallTheme)->Arg(fullTheme)->Unit(benchmark::kMillisecond);

// Selecting a memo by its position shows its content and dates.
void selectPosition(benchmark::State& state) {
    const auto window = loadWindow(fullTheme);
    const int target = static_cast<int>(state.range(0));
    for (auto _ : state) {
        window->lst_memos->setListIndex(target);
        state.PauseTiming();
        window->lst_memos->setListIndex(target == 0 ? 1 : 0);
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(selectPosition)
    ->Arg(0)
    ->Arg(fullTheme / 2)
    ->Arg(fullTheme - 1)
    ->Unit(benchmark::kMillisecond);

// The process's resident memory in MiB, as the system counts it.
double residentMiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096 / (1024 * 1024) : 0;
}

// An automatic save: the content written, the list read and filled again and
// the same memo selected; with the resident memory at rest (the window
// loaded) and after the saves.
void saveWithReload(benchmark::State& state) {
    const int memos = static_cast<int>(state.range(0));
    const auto window = loadWindow(memos);
    window->lst_memos->setListIndex(memos - 1);
    QApplication::processEvents();
    const double atRest = residentMiB();
    int round = 0;
    for (auto _ : state) {
        window->txb_contenu->setText(QStringLiteral("Texte %1").arg(++round));
        window->txb_contenu->LostFocus.raise();
    }
    state.counters["rss_rest_MiB"] = atRest;
    state.counters["rss_after_MiB"] = residentMiB();
}
BENCHMARK(saveWithReload)->Arg(smallTheme)->Arg(fullTheme)->Unit(benchmark::kMillisecond);
BENCHMARK(saveWithReload)->Name("saveWithReload/1x")->Arg(fullTheme)->Iterations(1);
BENCHMARK(saveWithReload)->Name("saveWithReload/100x")->Arg(fullTheme)->Iterations(100);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir folder;
    workFolder = &folder;
    // Settings and the class registry of this run only.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    QApplication app(argc, argv);
    QString error;
    if (com::ServerLibraries::registerServer(QStringLiteral(ZORBIN_LIBRARY), &error) != com::S_OK)
        qFatal("%s", qPrintable(error));
    double now = 0;
    forms::Clock::setSource([&now] { return now += 1.0 / 64; });
    makeStore(smallTheme);
    makeStore(fullTheme);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    resetProgramState();
    return 0;
}

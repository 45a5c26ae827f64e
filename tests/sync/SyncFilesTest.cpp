// What the shared folder holds that is not a whole batch of memo's own, or
// that names what is not there, is never applied, in whole or in part, and is
// reported once; the program's store stays as it was.

#include "SyncComputer.h"

#include "support/FaultyCalls.h"
#include "support/RawStore.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// It is both the folder's name under the shared folder and the prefix of the identifiers below;
// the two must agree, or a batch would be refused for that instead of for the fault a case puts in
// it.
const QString other = QStringLiteral("00000000000000bb");

// A batch of `other`'s with these changes, as its folder would hold it.
QByteArray batch(const QByteArray& changes, qint64 lot = 1, const QByteArray& version = "1") {
    // The version and the changes go in as raw JSON, so a case can pass "2" or malformed changes.
    // The lot written here is independent of the file name chosen by put(): batch(theme(1), 2) put
    // at its default place says lot 2 inside 000000000001.json.
    return "{\"format\": \"memo-sync\", \"version\": " + version + ", \"poste\": \"" +
           other.toUtf8() + "\", \"nomPoste\": \"autre\", \"lot\": " + QByteArray::number(lot) +
           ", \"changes\": [" + changes + "]}";
}

// The quotes are part of the result, so that callers can pass a bare null where an identifier
// would go: id(3) gives "00000000000000bb:3", quotes included.
QByteArray id(int n) {
    return "\"" + other.toUtf8() + ":" + QByteArray::number(n) + "\"";
}

QByteArray theme(int n, const QByteArray& name = "\"Maison\"") {
    // A creation: the change, its object and its branch share one identifier and the parent is
    // null. The name must bring its own quotes, as it is inserted unescaped, which lets a case put
    // invalid bytes in it.
    return "{\"id\": " + id(n) + ", \"genre\": \"theme\", \"objet\": " + id(n) +
           ", \"parent\": null, \"branche\": " + id(n) +
           ", \"nomPoste\": \"autre\", \"horloge\": \"2026-12-01T09:00:00.000Z\", \"etat\": "
           "{\"supprime\": false, \"nom\": " +
           name + "}}";
}

QByteArray memo(int n, const QByteArray& objet, const QByteArray& parent, const QByteArray& themeId,
                const QByteArray& text = "\"pain\"") {
    // The change n and the object it bears on are given apart. With objet equal to id(n) and a
    // null parent it creates the memo; otherwise parent is the change it follows, so memo(4,
    // id(2), id(3), id(1)) is change 4 on object 2, made after change 3.
    return "{\"id\": " + id(n) + ", \"genre\": \"memo\", \"objet\": " + objet +
           ", \"parent\": " + parent + ", \"branche\": " + objet +
           ", \"nomPoste\": \"autre\", \"horloge\": \"2026-12-01T09:00:00.000Z\", \"etat\": "
           "{\"supprime\": false, \"nom\": \"Courses\", \"texte\": " +
           text + ", \"theme\": " + themeId +
           ", \"nomTheme\": \"Maison\", \"cree\": \"2026-12-01 09:00:00\", "
           "\"modifie\": \"2026-12-01 09:00:00\"}}";
}

// A computer with one theme and one memo already in its store, facing a folder where the tests
// write by hand what another computer would have sent. Tests compare shown() around receive() to
// see that nothing was applied, and takeReports() to see what was said.
class SyncFiles : public ::testing::Test {
public:
    SyncFiles() {
        // This makes the shared folder and the other computer's folder in one go. put() needs it,
        // since opening a QFile for writing doesn't create missing folders.
        QDir().mkpath(shared() + QLatin1Char('/') + other);
        local = std::make_unique<SyncComputer>(folder.file(QStringLiteral("A")),
                                               QStringLiteral("A"), shared());
        const qint32 home = local->addTheme(QStringLiteral("Bureau"));
        local->addMemo(home, QStringLiteral("Notes"), QStringLiteral("à garder"));
        local->start();
    }
    QString shared() const { return folder.file(QStringLiteral("partage")); }
    QString batchPath(qint64 lot = 1) const {
        // The lot is padded with zeros to twelve digits: 1 gives 000000000001.json.
        return shared() + QLatin1Char('/') + other +
               QStringLiteral("/%1.json").arg(lot, 12, 10, QLatin1Char('0'));
    }
    // Writing replaces what the file held, and the file is closed on return, so the bytes are
    // complete on disk before receive() looks. A failed ASSERT leaves only this helper, not the
    // test that called it.
    void put(const QByteArray& bytes, qint64 lot = 1) const {
        QFile file(batchPath(lot));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Declared before local, so destroyed after it: the store is closed before its folder goes.
    TempFolder folder;
    std::unique_ptr<SyncComputer> local;
};

} // namespace

// All cases use one store and one path in turn. A new fault at a path already reported must
// therefore be reported again, while the same bytes read twice must not.
TEST_F(SyncFiles, DamagedOrHostileBatchesAreReportedOnceAndChangeNothing) {
    const QByteArray good = batch(theme(1) + ", " + memo(2, id(2), "null", id(1)));
    // The brackets balance, so the depth of 100000 is the only thing wrong with the syntax.
    QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    // The bytes ff and fe occur nowhere in UTF-8. The second escape ends at the "s" because that
    // is no hexadecimal digit; a letter from a to f there would be taken into the escape.
    QByteArray badUtf8 = batch(theme(1, "\"Mai\xff\xfeson\""));
    // Where a case alters a good change, the replaced text includes the opening brace, so only the
    // change's own identifier differs and not the object or branch that repeat it. The seventeen
    // nines still fit in 64 bits, so a check for overflow alone would let them pass. In the cycle,
    // change 2 follows 3 and 3 follows 2, so neither can go first.
    const struct {
        // Also added to the memo's text at the end of each round, which makes every edit a
        // different one.
        const char* what;
        QByteArray bytes;
        // Words the report must hold; none when the batch only waits.
        const char* reason;
    } cases[] = {
        {"truncated", good.left(good.size() / 2), "incomplet"},
        {"empty", QByteArray(), "incomplet"},
        {"not JSON", QByteArray("Liste des courses\n").repeated(20), "incomplet"},
        {"invalid UTF-8", badUtf8, "incomplet"},
        {"deep", deep, "incomplet"},
        {"another program's", "{\"format\": \"autre\", \"version\": 1}", "autre programme"},
        {"future version", batch(theme(1), 1, "2"), "version plus récente"},
        {"named as another batch", batch(theme(1), 2), "ne porte pas son nom"},
        {"a change of another computer",
         batch(
             QByteArray(theme(1)).replace("{\"id\": " + id(1), "{\"id\": \"00000000000000cc:1\"")),
         "pas de ce poste"},
        {"identifier beyond its digits",
         batch(QByteArray(theme(1)).replace("{\"id\": " + id(1), "{\"id\": \"" + other.toUtf8() +
                                                                     ":99999999999999999\"")),
         "invalide"},
        {"creation under another's identifier", batch(memo(2, id(5), "null", id(1))),
         "ne se rattache à rien"},
        {"its own parent", batch(memo(2, id(2), id(2), id(1))), "ne se rattache à rien"},
        {"wrong kinds", batch("{\"id\": 3, \"genre\": [\"memo\"]}"), "n'est pas un texte"},
        {"unknown kind", batch(QByteArray(theme(1)).replace("\"theme\"", "\"note\"")),
         "genre « note » inconnu"},
        {"unreadable clock", batch(QByteArray(theme(1)).replace("2026-12-01T09", "hier")),
         "horloge"},
        {"text beyond the largest",
         batch(theme(1) + ", " +
               memo(2, id(2), "null", id(1), "\"" + QByteArray(17 * 1024 * 1024, 'a') + "\"")),
         "trop long"},
        {"parent of another object",
         batch(theme(1) + ", " + memo(2, id(2), "null", id(1)) + ", " +
               memo(3, id(3), "null", id(1)) + ", " + memo(4, id(2), id(3), id(1))),
         "autre objet"},
        // Waiting, for what may never come: nothing to say yet.
        {"a memo that never existed", batch(theme(1) + ", " + memo(2, id(9), id(8), id(1))),
         nullptr},
        {"a theme that never existed", batch(memo(2, id(2), "null", id(7))), nullptr},
        {"parents in a cycle",
         batch(theme(1) + ", " + memo(2, id(2), id(3), id(1)) + ", " +
               memo(3, id(2), id(2), id(1))),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew in each round, because the edit that ends the previous round changed the
        // store.
        const QStringList before = local->shown();
        put(c.bytes);
        // A later batch waits behind it.
        put(batch(theme(40, "\"Plus tard\""), 2), 2);
        // Zero covers both files: lot 2 is good, but it may not overtake the lot before it from
        // the same computer.
        EXPECT_EQ(local->receive(), 0);
        EXPECT_EQ(local->shown(), before);
        // Taking the reports also empties them, so the check after the second receive() sees only
        // what that call added.
        const QStringList reports = local->engine->takeReports();
        if (c.reason) {
            // An ASSERT, since first() on an empty list is undefined.
            ASSERT_EQ(reports.size(), 1);
            EXPECT_TRUE(reports.first().contains(batchPath())) << reports.first().toStdString();
            EXPECT_TRUE(reports.first().contains(QString::fromUtf8(c.reason)))
                << reports.first().toStdString();
        } else {
            EXPECT_TRUE(reports.isEmpty());
        }
        // Once.
        local->receive();
        EXPECT_TRUE(local->engine->takeReports().isEmpty());
        // Sending goes on meanwhile.
        local->edit(local->memo(QStringLiteral("Notes")),
                    QStringLiteral("à garder ") + QString::fromUtf8(c.what));
        // The edit just made gives send() something to write, so a batch stuck on the way in must
        // not hold up those going out.
        EXPECT_TRUE(local->engine->send());
    }
    // The whole file in its place: applied, then the one after it.
    put(good);
    // Two batches, not changes: good holds a theme and a memo, and lot 2 one more theme, three
    // changes in all.
    EXPECT_EQ(local->receive(), 2);
    EXPECT_EQ(local->content(QStringLiteral("Courses")), QStringLiteral("pain"));
    EXPECT_NE(local->theme(QStringLiteral("Plus tard")), 0);
}

TEST_F(SyncFiles, TheSyncProgramsOwnFilesAreLeftAloneAndAHugeFileIsNotRead) {
    const QString mine = shared() + QLatin1Char('/') + other;
    QDir().mkpath(shared() + QStringLiteral("/.stfolder"));
    QDir().mkpath(shared() + QStringLiteral("/.stversions/") + other);
    for (const QString& name :
         {QStringLiteral("/.syncthing.000000000001.json.tmp"),
          QStringLiteral("/~000000000001.json"), QStringLiteral("/000000000001.json.part"),
          QStringLiteral("/000000000001.sync-conflict-20261226-101010-ABCDEFG.json")}) {
        // Each file holds a whole, valid batch, so only its name can keep it out. Two of the names
        // end in .json, so looking at the ending would not be enough.
        QFile file(mine + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(batch(theme(1, "\"Intrus\"")));
    }
    const QStringList before = local->shown();
    EXPECT_EQ(local->receive(), 0);
    EXPECT_EQ(local->shown(), before);
    EXPECT_TRUE(local->engine->takeReports().isEmpty());

    // Larger than any batch: not even read.
    put(QByteArray());
    // Truncating to a greater length extends the file with zero bytes, without writing 300 MiB.
    // Such content would otherwise count as incomplete, so the report of its size shows that the
    // size was looked at first.
    ASSERT_EQ(::truncate(QFile::encodeName(batchPath()).constData(), 300ll * 1024 * 1024), 0);
    EXPECT_EQ(local->receive(), 0);
    const QStringList reports = local->engine->takeReports();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports.first().contains(QStringLiteral("trop grand")))
        << reports.first().toStdString();
}

TEST_F(SyncFiles, AMissingFolderIsReportedOnceAndWhatWasSavedMeanwhileGoesWhenItIsBack) {
    const QString moved = folder.file(QStringLiteral("ailleurs"));
    ASSERT_TRUE(QDir().rename(shared(), moved));
    local->edit(local->memo(QStringLiteral("Notes")), QStringLiteral("écrit sans dossier"));
    EXPECT_FALSE(local->engine->send());
    EXPECT_EQ(local->receive(), 0);
    local->edit(local->memo(QStringLiteral("Notes")), QStringLiteral("écrit sans dossier, encore"));
    EXPECT_FALSE(local->engine->send());
    const QStringList reports = local->engine->takeReports();
    // Three calls met the missing folder, two sends and one receive, yet two reports are due: the
    // repeated failure adds none.
    EXPECT_EQ(reports.size(), 2) << reports.join(QLatin1Char('\n')).toStdString();
    for (const QString& report : reports)
        EXPECT_TRUE(report.contains(shared())) << report.toStdString();
    // The engine must not make the folder again: that would hide its absence, and the renaming
    // below would find its place taken.
    EXPECT_FALSE(QFileInfo::exists(shared()));
    EXPECT_EQ(local->content(QStringLiteral("Notes")),
              QStringLiteral("écrit sans dossier, encore"));

    ASSERT_TRUE(QDir().rename(moved, shared()));
    EXPECT_TRUE(local->engine->send());
    // A new computer starts from an empty store, so what it shows can only have come through the
    // shared folder.
    SyncComputer reader(folder.file(QStringLiteral("B")), QStringLiteral("B"), shared());
    reader.start();
    EXPECT_EQ(reader.content(QStringLiteral("Notes")),
              QStringLiteral("écrit sans dossier, encore"));
}

TEST_F(SyncFiles, AFullDiskAtAnyCallOfWritingABatchIsReportedAndTheBatchGoesLater) {
    SyncComputer reader(folder.file(QStringLiteral("B")), QStringLiteral("B"), shared());
    reader.start();
    std::vector<std::string> steps;
    local->edit(local->memo(QStringLiteral("Notes")), QStringLiteral("compté"));
    {
        // With no failure set, this only records the calls that one send makes. The braces end the
        // recording before other code runs.
        FaultyCalls record;
        ASSERT_TRUE(local->engine->send());
        steps = record.calls;
    }
    // Guards against a recording that caught nothing, which would leave the loop below with little
    // or nothing to test.
    ASSERT_GT(steps.size(), 3u);
    for (int call = 0; call < int(steps.size()); ++call) {
        SCOPED_TRACE(steps.at(call));
        const QString text = QStringLiteral("écrit %1").arg(call);
        local->edit(local->memo(QStringLiteral("Notes")), text);
        bool sent = false;
        {
            FaultyCalls faulty;
            // Calls are counted from 0, as in steps, so each round breaks the call named in its
            // trace.
            faulty.failAt = call;
            faulty.error = ENOSPC;
            sent = local->engine->send();
        }
        const QStringList reports = local->engine->takeReports();
        // Some calls may fail without losing the batch. Either outcome is accepted, but the report
        // must agree with what send() returned.
        EXPECT_EQ(reports.size(), sent ? 0 : 1);
        for (const QString& report : reports)
            EXPECT_TRUE(report.contains(shared())) << report.toStdString();
        // The store keeps it; the next try writes it, and the reader gets it once.
        EXPECT_EQ(local->content(QStringLiteral("Notes")), text);
        // The disk works again here. If the batch had already gone, there is nothing left to write
        // and this must still succeed.
        EXPECT_TRUE(local->engine->send());
        reader.receive();
        EXPECT_EQ(reader.content(QStringLiteral("Notes")), text);
        // Each round must update the one memo, never add a second.
        EXPECT_EQ(reader.count(QStringLiteral("Memos")), 1);
        EXPECT_TRUE(reader.engine->takeReports().isEmpty());
    }
}

TEST_F(SyncFiles, AMemoNamedAsAThemeIsRefusedAndNoOtherMemoIsTouched) {
    const qint32 home = local->theme(QStringLiteral("Bureau"));
    local->addMemo(home, QStringLiteral("Victime"), QStringLiteral("intacte"));
    const qint32 target = local->addMemo(home, QStringLiteral("Cible"), QStringLiteral("avant"));
    // Sent before the lookup, so that the memo has its identifier in SyncIds and computer B can
    // read it later.
    ASSERT_TRUE(local->engine->send());
    const QByteArray targetId =
        RawStore::value(local->storePath(),
                        QStringLiteral("SELECT IdGlobal FROM SyncIds WHERE Genre = 'M' AND "
                                       "IdLocal = %1")
                            .arg(target))
            .toUtf8();
    // An empty identifier would make the batch wrong in another way, and the test would pass for
    // the wrong reason.
    ASSERT_FALSE(targetId.isEmpty());
    // A memo whose theme is the memo "Cible".
    put(batch(memo(2, id(2), "null", "\"" + targetId + "\"")));
    // The identifier is known here but belongs to a memo, so the batch is refused with a report,
    // unlike one naming an unknown theme, which waits in silence.
    EXPECT_EQ(local->receive(), 0);
    const QStringList reports = local->engine->takeReports();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports.first().contains(batchPath())) << reports.first().toStdString();

    // An honest edit of "Cible" from elsewhere lands on "Cible" alone.
    SyncComputer honest(folder.file(QStringLiteral("B")), QStringLiteral("B"), shared());
    honest.start();
    honest.edit(honest.memo(QStringLiteral("Cible")), QStringLiteral("après"));
    honest.send();
    local->receive();
    EXPECT_EQ(local->content(QStringLiteral("Cible")), QStringLiteral("après"));
    EXPECT_EQ(local->content(QStringLiteral("Victime")), QStringLiteral("intacte"));
    // Still "Bureau" alone: the refused batch left no theme behind.
    EXPECT_EQ(local->count(QStringLiteral("Themes")), 1);
}

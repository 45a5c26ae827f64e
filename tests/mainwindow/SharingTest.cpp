// The open window while its store is shared with another computer: what is
// saved goes to the folder, what the other saved shows with the selection
// kept, and an edit being typed is never replaced under the fingers.

#include "SyncComputer.h"
#include "support/ProgramFixture.h"
#include "sync/SyncService.h"

#include <QApplication>
#include <QTest>

namespace {

// Puts one store in use at both ends of a shared folder. The window and its SyncService work on
// the program's store, while `other` keeps a store of its own and meets the first only through
// shared(). The tests type into the window or edit through `other`, then let the event loop turn
// until the change has crossed. `other` does nothing by itself: it reads and writes the folder
// only when a test calls it.
class Sharing : public ProgramFixture {
public:
    void SetUp() override {
        makeStore();
        const qint32 home = addTheme(QStringLiteral("Maison"));
        addMemo(home, QStringLiteral("Clés"), QStringLiteral("sous le pot"));
        addMemo(home, QStringLiteral("Facture"), QStringLiteral("à payer"));
        addTheme(QStringLiteral("Travail"));
        QDir().mkpath(shared());
        // The arguments pick the first theme and its second memo, so each test begins with «
        // Facture » on show in « Maison ».
        window = startWindow(0, 1);
        ASSERT_TRUE(window->Visible());
        // The tests save by moving the focus out of the text box, and Qt delivers focus changes
        // only within the active window.
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        service = std::make_unique<SyncService>(Memo::cnxMemo, storePath());
        // Lets the service ask, at the moment it needs to know, which memo is under edit. The
        // callback goes through `window`, so the service must not outlive it.
        service->setEditedMemo([this] { return window->memoBeingEdited(); });
        QObject::connect(service.get(), &SyncService::changedElsewhere, window.get(),
                         [this] { window->refreshKeepingSelection(); });
        // Connected before choose(), so that a problem met while joining the folder is recorded
        // too.
        QObject::connect(service.get(), &SyncService::problem, window.get(),
                         [this](const QString& text) { problems << text; });
        service->choose(shared());
        // Started after the service has joined, so that it finds the window's memos in the folder:
        // the first test reads « Facture » from it with no receive() of its own.
        other = std::make_unique<SyncComputer>(folder.file(QStringLiteral("autre")),
                                               QStringLiteral("portable"), shared());
        other->start();
    }
    void TearDown() override {
        // The service goes first, since its callback dereferences the window.
        service.reset();
        window.reset();
    }
    QString shared() const { return folder.file(QStringLiteral("partage")); }
    QStringList memosListed() const {
        QStringList titles;
        for (int index = 0; index < window->lst_memos->ListCount(); ++index)
            titles << window->lst_memos->List(index);
        return titles;
    }
    QString selectedMemo() const { return window->lst_memos->List(window->lst_memos->ListIndex()); }
    // Waits for `done`, the other computer reading the folder meanwhile.
    bool otherSees(const std::function<bool()>& done, int milliseconds) {
        // qWaitFor runs the event loop between tries, which gives the service its turns to write,
        // and each try reads the folder again before testing `done`.
        return QTest::qWaitFor(
            [&] {
                other->receive();
                return done();
            },
            milliseconds);
    }

    std::unique_ptr<frm_main> window;
    std::unique_ptr<SyncService> service;
    std::unique_ptr<SyncComputer> other;
    QStringList problems;
};

} // namespace

TEST_F(Sharing, WhatTheOtherComputerSavesShowsWithTheSelectionKept) {
    ASSERT_EQ(other->content(QStringLiteral("Facture")), QStringLiteral("à payer"));
    ASSERT_EQ(selectedMemo(), QStringLiteral("Facture"));
    const qint32 home = other->theme(QStringLiteral("Maison"));
    other->addMemo(home, QStringLiteral("Agenda"), QStringLiteral("lundi"));
    other->renameMemo(other->memo(QStringLiteral("Clés")), QStringLiteral("Clés de la cave"));
    other->send();
    // Told by the folder's watch, not looked for.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return memosListed().contains(QStringLiteral("Agenda")); }, 10000));
    // The renamed memo keeps its place and the new one comes last, so « Facture » is still the
    // second line.
    EXPECT_EQ(memosListed(), (QStringList{QStringLiteral("Clés de la cave"),
                                          QStringLiteral("Facture"), QStringLiteral("Agenda")}));
    EXPECT_EQ(selectedMemo(), QStringLiteral("Facture"));
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("à payer"));
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Sharing, ASaveReachesTheFolderWithNothingMoreDone) {
    typeAtEnd(window->txb_contenu, QStringLiteral(" avant lundi"));
    // Leaving the text box is what saves. The stored text gains a space at its end: the box holds
    // "à payer avant lundi", the store "à payer avant lundi ".
    window->lst_memos->setFocus();
    ASSERT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer avant lundi "));
    EXPECT_TRUE(otherSees(
        [&] {
            return other->content(QStringLiteral("Facture")) ==
                   QStringLiteral("à payer avant lundi ");
        },
        10000));
}

TEST_F(Sharing, TheLastSaveBeforeTheEndReachesTheFolder) {
    typeAtEnd(window->txb_contenu, QStringLiteral(" demain"));
    window->lst_memos->setFocus();
    ASSERT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer demain "));
    // The program ends at once, before any event is taken.
    service.reset();
    // A single read with no waiting: the save has to be in the folder by the time the service's
    // destructor returns.
    other->receive();
    EXPECT_EQ(other->content(QStringLiteral("Facture")), QStringLiteral("à payer demain "));
}

TEST_F(Sharing, ChoosingAFolderWhileTypingLeavesTheEditAlone) {
    // The same memos, in a folder where the other computer already edited one.
    const QString elsewhere = folder.file(QStringLiteral("ailleurs"));
    QDir().mkpath(elsewhere);
    // Only the folder changes. `other` keeps the store it filled from the first one, so « Facture
    // » is the same memo at both ends.
    other->shared = elsewhere;
    other->start();
    other->edit(other->memo(QStringLiteral("Facture")), QStringLiteral("payée"));
    other->send();
    typeAtEnd(window->txb_contenu, QStringLiteral(" avant lundi"));
    service->choose(elsewhere);
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("à payer avant lundi"));
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer"));
    // Saved, then both texts are kept.
    window->lst_memos->setFocus();
    // « Maison » had two memos; the third is the second text of « Facture », kept beside the
    // first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return memosListed().size() == 3; }, 10000));
    const QString all = RawStore::value(storePath(), "SELECT group_concat(Memo, '|') FROM Memos");
    EXPECT_TRUE(all.contains(QStringLiteral("à payer avant lundi "))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("payée"))) << all.toStdString();
}

TEST_F(Sharing, AnEditBeingTypedIsNotReplacedAndBothTextsAreKeptOnceItIsSaved) {
    typeAtEnd(window->txb_contenu, QStringLiteral(" avant lundi"));
    other->edit(other->memo(QStringLiteral("Facture")), QStringLiteral("payée"));
    other->send();
    // Long enough for the folder's change to have been taken, had it not waited.
    QTest::qWait(3 * SyncService::settleMilliseconds + 300);
    // Neither text has reached the store yet: "payée" waits for the edit to end, and the edit
    // waits for the focus to leave.
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("à payer avant lundi"));
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer"));

    window->lst_memos->setFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return memosListed().size() == 3; }, 10000));
    const QString all = RawStore::value(storePath(), "SELECT group_concat(Memo, '|') FROM Memos");
    EXPECT_TRUE(all.contains(QStringLiteral("à payer avant lundi "))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("payée"))) << all.toStdString();
    EXPECT_TRUE(otherSees([&] { return other->count(QStringLiteral("Memos")) == 3; }, 10000));
    // Both ends must hold the same rows, here two themes and three memos, with lines such as
    // "Maison" and "Maison/Clés=sous le pot". Character 30 separates them because a memo's text
    // may itself hold commas or line breaks.
    EXPECT_EQ(other->shown(), [&] {
        QStringList rows =
            RawStore::value(storePath(), "SELECT group_concat(line, char(30)) FROM (SELECT "
                                         "NomTheme AS line FROM Themes UNION ALL SELECT "
                                         "t.NomTheme || '/' || m.NomMemo || '=' || m.Memo FROM "
                                         "Memos m JOIN Themes t USING (IdTheme))")
                .split(QChar(30));
        // SQL promises no order for these rows, so they are sorted before the comparison.
        rows.sort();
        return rows;
    }());
}

namespace {

class NotSharing : public ProgramFixture {};

} // namespace

// With no folder chosen the window works as it always has: nothing is
// watched, nothing is recorded and nothing is written for sharing.
TEST_F(NotSharing, NothingIsWatchedRecordedOrWritten) {
    makeStore();
    const qint32 home = addTheme(QStringLiteral("Maison"));
    addMemo(home, QStringLiteral("Clés"), QStringLiteral("sous le pot"));
    auto window = startWindow(0, 0);
    ASSERT_TRUE(window->Visible());
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    // Read after the window's start but before the service exists, so that a change made by either
    // its constructor or choose() would show.
    const QString version = Memo::cnxMemo->StoreVersion();
    SyncService service(Memo::cnxMemo, storePath());
    int refreshes = 0;
    QObject::connect(&service, &SyncService::changedElsewhere, [&] { ++refreshes; });
    service.choose(QString());
    EXPECT_EQ(service.engine(), nullptr);
    EXPECT_EQ(Memo::cnxMemo->StoreVersion(), version);

    typeAtEnd(window->txb_contenu, QStringLiteral(", côté gauche"));
    window->lst_memos->setFocus();
    // Gives a watch or a delayed write, if there were one, time to act before the checks below.
    QTest::qWait(3 * SyncService::settleMilliseconds);
    EXPECT_EQ(storedContent(QStringLiteral("Clés")), QStringLiteral("sous le pot, côté gauche "));
    EXPECT_EQ(refreshes, 0);
    // The tables for sharing are in the store even when it is not shared; the save just made must
    // leave them empty.
    for (const char* table : {"SyncPoste", "SyncSortie", "SyncIds", "SyncChanges", "SyncEnvoi"})
        EXPECT_EQ(
            RawStore::value(storePath(),
                            QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))),
            QStringLiteral("0"))
            << table;
}

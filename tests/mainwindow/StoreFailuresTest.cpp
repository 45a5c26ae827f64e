// What the window does when the store cannot take or give a content: the
// error box says why, and the edit stays in the box until a save succeeds.

#include "FaultyVfs.h"
#include "forms/Dialogs.h"
#include "mainwindow/frm_main.h"
#include "runtime/Conversions.h"
#include "support/ProgramFixture.h"

#include <QApplication>
#include <QTest>
#include <sqlite3.h>

using namespace forms;

namespace {

// Compared whole with the box's prompt, the source prefix included: this one for a save stopped by
// SQLITE_FULL, the next for one stopped by SQLITE_IOERR.
const QString diskFull =
    QStringLiteral("ADODB.Command : Le disque est plein : la modification n'a pas été "
                   "enregistrée.");
const QString ioError =
    QStringLiteral("ADODB.Command : Erreur de lecture ou d'écriture sur la base de mémos.");

// Opens each test on Facture, the second memo of Maison, so at indices 0 and 1. Clés and Réunion
// stand by as contents that a failed save of Facture must leave alone. A save adds a space to the
// text, which is why the tests expect the text of the box plus ' ' in the store.
class StoreFailures : public ProgramFixture {
public:
    void SetUp() override {
        makeStore();
        const qint32 maison = addTheme(QStringLiteral("Maison"));
        addMemo(maison, QStringLiteral("Clés"), QStringLiteral("sous le pot "));
        addMemo(maison, QStringLiteral("Facture"), QStringLiteral("à payer "));
        const qint32 travail = addTheme(QStringLiteral("Travail"));
        addMemo(travail, QStringLiteral("Réunion"), QStringLiteral("lundi "));
        window = startWindow(0, 1);
        ASSERT_TRUE(window->Visible());
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(errorBoxes().isEmpty());
    }

    // Losing the focus is what makes the box save. Once the list has the focus, setting it there
    // again sends no event, so a second try needs focusInAndOut().
    void focusElsewhere() { window->lst_memos->setFocus(); }
    void focusInAndOut() {
        window->txb_contenu->editor()->setFocus();
        focusElsewhere();
    }

    // The flag is static in Memo, shared with the program and not held by the window: true while
    // the box holds an edit that the store has not taken.
    bool modified() const { return vb::CBool(Memo::bContenuModifie); }

    // The boxes pile up over a whole test, so the tests compare with an earlier count or take the
    // last one. Only a box whose buttons equal vbCritical exactly is counted.
    QStringList errorBoxes() const {
        QStringList prompts;
        for (const auto& box : responder.messageBoxes()) {
            if (box.buttons == vbCritical)
                prompts << box.prompt;
        }
        return prompts;
    }

    // Registered before the window opens the store, so that the store's files
    // go through it.
    FaultyVfs disk;
    // Declared after disk, hence destroyed before it: the window is gone by the time the file
    // layer it works through goes.
    std::unique_ptr<frm_main> window;
};

} // namespace

// Every point recorded in one good save is made to fail in turn, once with each code: 5 points
// would give 10 failed saves, each followed by one that succeeds.
TEST_F(StoreFailures, ASaveThatMeetsAFailingDiskStaysPendingAndIsSavedAtTheNextLossOfFocus) {
    // The memo just shown is saved once, which starts the journal; then one
    // save of the kind tried below shows where it writes and syncs.
    focusInAndOut();
    typeAtEnd(window->txb_contenu, QStringLiteral(" 0"));
    // Recording starts after the typing and stops after the loss of focus, so that the points are
    // those of the save and the refresh it brings.
    disk.record();
    focusElsewhere();
    const QList<FaultyVfs::Point> points = disk.points();
    disk.pass();
    // With no point recorded the loop below would run zero times and the test would pass without
    // trying anything.
    ASSERT_FALSE(points.isEmpty());
    // Saved, then shown again as the list refresh reads it.
    ASSERT_EQ(storedContent(QStringLiteral("Facture")), window->txb_contenu->Text());

    // Points are numbered from 1 for failAt() but indexed from 0 in the list: failAt(1, ...)
    // breaks what points[0] describes.
    for (int number = 1; number <= points.size(); ++number) {
        for (const int code : {SQLITE_IOERR, SQLITE_FULL}) {
            SCOPED_TRACE(
                QStringLiteral("%1 %2 of %3, %4")
                    .arg(FaultyVfs::kindName(points[number - 1].kind))
                    .arg(number)
                    .arg(points[number - 1].file, code == SQLITE_FULL ? "disk full" : "I/O error")
                    .toStdString());
            const qsizetype boxes = errorBoxes().size();
            const QString previous = storedContent(QStringLiteral("Facture"));
            // Typed after the text already there, so both codes tried at one point still make a
            // new edit, though they add the same number.
            typeAtEnd(window->txb_contenu, QStringLiteral(" %1").arg(number));
            const QString typed = window->txb_contenu->Text();

            // Armed only once the edit is typed, so that the failure falls in the save that the
            // loss of focus starts.
            disk.failAt(number, code);
            focusElsewhere();
            disk.pass();
            // Shows that the save did reach the armed point; the checks that follow would
            // otherwise say nothing about it.
            EXPECT_TRUE(disk.failed());
            ASSERT_EQ(errorBoxes().size(), boxes + 1);
            EXPECT_EQ(errorBoxes().last(), code == SQLITE_FULL ? diskFull : ioError);
            EXPECT_TRUE(modified());
            EXPECT_EQ(window->txb_contenu->Text(), typed);
            EXPECT_EQ(storedContent(QStringLiteral("Facture")), previous);

            // Nothing is typed here: the edit still pending is enough for the next loss of focus
            // to save it. The count of boxes then stays at boxes + 1, as a save that succeeds is
            // silent.
            focusInAndOut();
            EXPECT_EQ(storedContent(QStringLiteral("Facture")), typed + ' ');
            EXPECT_FALSE(modified());
            EXPECT_EQ(errorBoxes().size(), boxes + 1);
        }
    }
    EXPECT_EQ(storedContent(QStringLiteral("Clés")), QStringLiteral("sous le pot "));
}

TEST_F(StoreFailures, AContentBeyondTheLargestIsRefusedAndStaysPending) {
    // Pasted in: lines of text, 17 000 000 bytes with the space of the save.
    const QString line = QString(99, QLatin1Char('a')) + QLatin1Char('\n');
    // 170,000 lines of 100 characters, less the last line break, make 16,999,999; the space added
    // by the save brings that to 17,000,000, above the limit of 16,777,216.
    const QString huge = line.repeated(170'000).chopped(1);
    window->txb_contenu->setText(huge);
    ASSERT_TRUE(modified());
    focusInAndOut();
    ASSERT_EQ(errorBoxes().size(), 1);
    EXPECT_EQ(errorBoxes()[0],
              QStringLiteral("ADODB.Command : Le texte est trop long pour la base de mémos : il "
                             "fait 17\u202f000\u202f000 octets, et elle n'en accepte pas plus de "
                             "16\u202f777\u202f216 (16 Mo). Il n'a pas été enregistré."));
    EXPECT_TRUE(modified());
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts, millions of
    // characters long, on a failure.
    EXPECT_TRUE(window->txb_contenu->Text() == huge);
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer "));

    // Cut down to size, it is saved at the next loss of focus.
    window->txb_contenu->setText(huge.left(1'000'000));
    focusInAndOut();
    EXPECT_EQ(errorBoxes().size(), 1);
    EXPECT_FALSE(modified());
    EXPECT_TRUE(storedContent(QStringLiteral("Facture")) == huge.left(1'000'000) + ' ');
}

TEST_F(StoreFailures, AStoredMemoBeyondTheLargestIsReportedByTheListRefresh) {
    // Written straight into the store, since the window refuses to save a text of this size. In
    // SQLite's printf, the precision given to %c repeats the character that many times.
    RawStore::exec(
        storePath(),
        "UPDATE Memos SET Memo = printf('%.*c', 17000000, 'x') WHERE NomMemo = 'Réunion'");
    // Travail, whose only memo is Réunion: choosing the theme refreshes the list and so reads the
    // oversized content.
    window->lst_themes->setListIndex(1);
    ASSERT_EQ(errorBoxes().size(), 1);
    EXPECT_EQ(errorBoxes()[0],
              QStringLiteral("ADODB.Command : Le champ « Memo » de la base de mémos contient un "
                             "texte trop long pour être affiché : 17\u202f000\u202f000 octets, "
                             "pour 16\u202f777\u202f216 au plus (16 Mo)."));
    // The long text must not reach the box, not even in part, and the stored memo must keep its
    // full length.
    EXPECT_LT(window->txb_contenu->Text().size(), 100);
    EXPECT_EQ(storedContent(QStringLiteral("Réunion")).size(), 17'000'000);

    // The other theme still shows.
    window->lst_themes->setListIndex(0);
    EXPECT_EQ(window->lst_memos->List(0), QStringLiteral("Clés"));
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("sous le pot "));
    EXPECT_EQ(errorBoxes().size(), 1);
}

// 16,777,216 is the limit itself, which is still accepted; a single word of that length gives the
// box no place to break a line.
TEST_F(StoreFailures, TheLargestMemoShowsInTheBoxEvenAsOneWord) {
    RawStore::exec(
        storePath(),
        "UPDATE Memos SET Memo = printf('%.*c', 16777216, 'x') WHERE NomMemo = 'Facture'");
    window->Update_Memos(qint16(1));
    // repaint() paints at once, so the long line is really laid out and drawn before the checks.
    window->txb_contenu->editor()->repaint();
    QApplication::processEvents();
    EXPECT_TRUE(errorBoxes().isEmpty());
    EXPECT_EQ(window->txb_contenu->Text().size(), 16'777'216);
    EXPECT_TRUE(window->txb_contenu->Text() == QString(16'777'216, QLatin1Char('x')));
}

// Each list is clicked once with the disk still full and once with it freed. While the save fails
// the selection must not move; once it succeeds the click goes through.
TEST_F(StoreFailures, AnEditThatCouldNotBeSavedIsNeverDroppedByAClickInAList) {
    enum class Disk { StillFull, Freed };
    const struct {
        const char* name;
        ListBox* list;
        int clicked;
        Disk disk;
    } cases[] = {
        {"another memo, disk still full", window->lst_memos, 0, Disk::StillFull},
        {"another memo, disk freed", window->lst_memos, 0, Disk::Freed},
        {"another theme, disk still full", window->lst_themes, 1, Disk::StillFull},
        {"another theme, disk freed", window->lst_themes, 1, Disk::Freed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On Facture, the second memo of Maison, the first theme.
        window->lst_themes->setListIndex(0);
        window->lst_memos->setListIndex(1);
        focusInAndOut();
        const qsizetype boxes = errorBoxes().size();
        const QString previous = storedContent(QStringLiteral("Facture"));
        typeAtEnd(window->txb_contenu, QStringLiteral(" et la taxe"));
        const QString typed = window->txb_contenu->Text();
        disk.failAt(1, SQLITE_FULL);
        // This first failure leaves the edit pending with the focus already in the memo list. The
        // save tried at the click below therefore comes from the change of selection, not from the
        // box losing the focus.
        focusElsewhere();
        disk.pass();
        ASSERT_EQ(errorBoxes().size(), boxes + 1);
        ASSERT_EQ(errorBoxes().last(), diskFull);

        if (c.disk == Disk::StillFull)
            disk.failAt(1, SQLITE_FULL);
        QTest::mouseClick(c.list->viewport(), Qt::LeftButton, {},
                          c.list->entryRect(c.clicked).center());
        const bool triedAgain = disk.failed();
        disk.pass();

        // Two boxes in all: one for the loss of focus, one for the click.
        if (c.disk == Disk::StillFull) {
            EXPECT_TRUE(triedAgain);
            ASSERT_EQ(errorBoxes().size(), boxes + 2);
            EXPECT_EQ(errorBoxes().last(), diskFull);
            // Kept on the memo, the edit in the box, ready to be saved.
            EXPECT_EQ(window->lst_themes->ListIndex(), 0);
            EXPECT_EQ(window->lst_memos->ListIndex(), 1);
            EXPECT_EQ(window->lst_memos->List(1), QStringLiteral("Facture"));
            EXPECT_EQ(window->txb_contenu->Text(), typed);
            EXPECT_TRUE(modified());
            EXPECT_EQ(storedContent(QStringLiteral("Facture")), previous);
            // The disk works again by now, so this saves the edit without another box, and the
            // checks after the branches hold for both outcomes.
            focusInAndOut();
            EXPECT_EQ(errorBoxes().size(), boxes + 2);
        } else {
            EXPECT_EQ(errorBoxes().size(), boxes + 1);
            EXPECT_EQ(c.list->ListIndex(), c.clicked);
            // A change of theme shows the first memo of the new one, here Réunion; a change of
            // memo shows Clés.
            if (c.list == window->lst_themes) {
                EXPECT_EQ(window->lst_memos->List(0), QStringLiteral("Réunion"));
                EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("lundi "));
            } else {
                EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("sous le pot "));
            }
        }
        // The edit must end up in Facture, never in the memo that the click moved to.
        EXPECT_EQ(storedContent(QStringLiteral("Facture")), typed + ' ');
        EXPECT_EQ(storedContent(QStringLiteral("Clés")), QStringLiteral("sous le pot "));
        EXPECT_EQ(storedContent(QStringLiteral("Réunion")), QStringLiteral("lundi "));
    }
}

TEST_F(StoreFailures, AClickStraightFromTheBoxKeepsTheEditThatTheStoreRefuses) {
    // The refusal comes from the SQL statement instead of the disk: RAISE(ABORT) undoes the update
    // and returns an error.
    RawStore::exec(storePath(), "CREATE TRIGGER refuse BEFORE UPDATE ON Memos "
                                "BEGIN SELECT RAISE(ABORT, 'disque plein'); END");
    typeAtEnd(window->txb_contenu, QStringLiteral(" et la taxe"));
    const QString typed = window->txb_contenu->Text();
    ListBox* memos = window->lst_memos;
    // The focus leaves the box for the list (one refusal), then the list
    // would move on (a second one).
    QTest::mouseClick(memos->viewport(), Qt::LeftButton, {}, memos->entryRect(0).center());
    ASSERT_TRUE(memos->hasFocus());
    EXPECT_EQ(errorBoxes().size(), 2);
    EXPECT_EQ(memos->ListIndex(), 1);
    EXPECT_EQ(window->txb_contenu->Text(), typed);
    EXPECT_TRUE(modified());

    RawStore::exec(storePath(), "DROP TRIGGER refuse");
    // The focus is already in the list, so only the change of selection saves. With the trigger
    // gone it succeeds, and the count stays at two.
    QTest::mouseClick(memos->viewport(), Qt::LeftButton, {}, memos->entryRect(0).center());
    EXPECT_EQ(errorBoxes().size(), 2);
    EXPECT_EQ(memos->ListIndex(), 0);
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("sous le pot "));
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), typed + ' ');
}

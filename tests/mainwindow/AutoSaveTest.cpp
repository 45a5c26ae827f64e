// The memo content is written when the content box loses the focus, and the
// pending edit before the window unloads.

#include "app/SessionEnd.h"
#include "forms/Dialogs.h"
#include "mainwindow/frm_main.h"
#include "runtime/Conversions.h"
#include "runtime/Error.h"
#include "support/ProgramFixture.h"

#include <QApplication>
#include <QFile>

using namespace forms;

namespace {

// The window starts on theme 0, "Maison", and memo 1, "Facture", whose stored content "à payer "
// ends with a space. "Vide" has no memos, for the tests that need an empty selection or a row to
// count on.
class AutoSave : public ProgramFixture {
public:
    // The store is filled before the window starts, since the window reads it then. Activation
    // matters as well: Qt gives the keyboard focus only to widgets of the active window, and these
    // tests depend on the content box gaining and losing it.
    void SetUp() override {
        makeStore();
        const qint32 maison = addTheme(QStringLiteral("Maison"));
        addMemo(maison, QStringLiteral("Clés"), QStringLiteral("sous le pot "));
        addMemo(maison, QStringLiteral("Facture"), QStringLiteral("à payer "));
        addTheme(QStringLiteral("Vide"));
        window = startWindow(0, 1);
        ASSERT_TRUE(window->Visible());
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
    }

    // Moving the focus to the memo list takes it from the content box, and that loss is what
    // starts a save.
    void focusElsewhere() { window->lst_memos->setFocus(); }

    // The flag belongs to Memo, not to the window, so it can still be read after the window has
    // unloaded.
    bool modified() const { return vb::CBool(Memo::bContenuModifie); }

    std::unique_ptr<frm_main> window;
};

} // namespace

// Showing a memo already sets the flag, so the first loss of focus writes even though nothing was
// typed. A save adds one space at the end: "à payer " is stored with two.
TEST_F(AutoSave, ShowingAMemoMarksItAndTheFirstLossOfFocusWritesItWithOneMoreSpace) {
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("à payer "));
    EXPECT_TRUE(modified());
    // The identifier kept in Memo is the one the save writes to, so it must agree with the list's
    // entry for the memo shown.
    EXPECT_EQ(vb::CLng(Memo::vIdMemo), window->lst_memos->ItemData(1));

    window->txb_contenu->editor()->setFocus();
    focusElsewhere();
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer  "));
    EXPECT_FALSE(modified());
    EXPECT_EQ(window->lst_memos->ListIndex(), 1);

    // Nothing changed since: no second write.
    window->txb_contenu->editor()->setFocus();
    focusElsewhere();
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer  "));
}

// The typed text follows the stored trailing space and the save adds its own: "à payer " + "avant
// lundi" + " ". The box then shows the text as it was saved, added space included.
TEST_F(AutoSave, TypedTextIsWrittenToTheMemoItBelongsToAndTheListKeepsItsPosition) {
    typeAtEnd(window->txb_contenu, QStringLiteral("avant lundi"));
    EXPECT_TRUE(modified());
    focusElsewhere();
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer avant lundi "));
    EXPECT_EQ(storedContent(QStringLiteral("Clés")), QStringLiteral("sous le pot "));
    EXPECT_EQ(window->lst_memos->ListIndex(), 1);
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("à payer avant lundi "));
    EXPECT_FALSE(modified());
}

TEST_F(AutoSave, EachLossOfFocusWritesTheTypedTextOnce) {
    // Every write of a content leaves a mark on the theme without memos.
    RawStore::exec(storePath(), "CREATE TRIGGER compte AFTER UPDATE OF Memo ON Memos BEGIN "
                                "UPDATE Themes SET NomTheme = NomTheme || '+' "
                                "WHERE NomTheme LIKE 'Vide%'; END");
    // Theme 2 is "Vide", the second one added. Its name grows by one "+" for each write, "Vide+",
    // "Vide++", and still matches LIKE 'Vide%', so counting the signs counts the writes.
    const auto writes = [this] {
        return RawStore::value(storePath(),
                               QStringLiteral("SELECT NomTheme FROM Themes WHERE IdTheme = 2"))
            .count(QLatin1Char('+'));
    };
    // Each round adds "!" and the save adds a space, so the content goes from "à payer " to "à
    // payer ! ", then "à payer ! ! ", then "à payer ! ! ! ". A count above i would mean that one
    // loss of focus wrote twice.
    for (int i = 1; i <= 3; ++i) {
        typeAtEnd(window->txb_contenu, QStringLiteral("!"));
        focusElsewhere();
        EXPECT_EQ(writes(), i);
    }
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer ! ! ! "));
}

TEST_F(AutoSave, EmptyingTheBoxWithNoMemoSelectedClearsTheFlag) {
    window->lst_themes->setListIndex(1); // "Vide": the placeholder, no selection
    ASSERT_EQ(window->lst_memos->ListIndex(), -1);
    // The box is given some text first, so that emptying it afterwards is a real change. With no
    // memo selected there is nothing to write the empty text to, and the flag must not stay set
    // for a later loss of focus.
    window->txb_contenu->setText(QStringLiteral("x"));
    window->txb_contenu->setText(QString());
    EXPECT_FALSE(modified());
}

TEST_F(AutoSave, AFailedSaveIsReportedKeepsTheTextAndIsTriedAgain) {
    // The trigger aborts every UPDATE on Memos, so the save reaches the store and is refused
    // there, with 'disque plein' as the store's message.
    RawStore::exec(storePath(), "CREATE TRIGGER refuse BEFORE UPDATE ON Memos "
                                "BEGIN SELECT RAISE(ABORT, 'disque plein'); END");
    // The typed text starts with a space of its own, after the stored one, hence the two spaces
    // before "demain" in the expected texts.
    typeAtEnd(window->txb_contenu, QStringLiteral(" demain"));
    focusElsewhere();
    ASSERT_EQ(responder.messageBoxes().size(), 1);
    EXPECT_EQ(responder.messageBoxes()[0].buttons, vbCritical);
    EXPECT_TRUE(responder.messageBoxes()[0].prompt.contains(QStringLiteral(" : ")));
    EXPECT_TRUE(responder.messageBoxes()[0].prompt.contains(QStringLiteral("disque plein")));
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer "));
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("à payer  demain"));
    // The flag has to survive the failure: it is what makes the next loss of focus try again.
    EXPECT_TRUE(modified());

    RawStore::exec(storePath(), "DROP TRIGGER refuse");
    // Nothing is typed this time. Gaining and losing the focus is enough, since the flag is still
    // set, and the space is added once, by the save that succeeds.
    window->txb_contenu->editor()->setFocus();
    focusElsewhere();
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer  demain "));
    EXPECT_FALSE(modified());
}

// A 16-bit integer ends at 32767, so 40000 cannot be converted. The conversion has to fail before
// anything reaches the store, and the edit stays pending as after any other failed save.
TEST_F(AutoSave, AnIdentifierBeyondSixteenBitsIsAnOverflowAndNothingIsWritten) {
    typeAtEnd(window->txb_contenu, QStringLiteral("!"));
    // Set after typing, so that the identifier is already out of range when the loss of focus
    // starts the save.
    Memo::vIdMemo = qint32(40000);
    focusElsewhere();
    ASSERT_EQ(responder.messageBoxes().size(), 1);
    EXPECT_TRUE(responder.messageBoxes()[0].prompt.endsWith(
        vb::Error::runtime(vb::errOverflow).description()));
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer "));
    EXPECT_TRUE(modified());
}

TEST_F(AutoSave, UnloadWritesThePendingEditBeforeThePositions) {
    typeAtEnd(window->txb_contenu, QStringLiteral("et vite"));
    // Recording starts only now, so that writes holds what the unload itself puts in the settings:
    // the theme's position, then the memo's.
    recordSettingsWrites();
    // The box keeps the focus until the window goes, as when the session ends.
    window->unload();
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer et vite "));
    EXPECT_EQ(writes, (QStringList{"IndexCurrentTheme=0", "IndexCurrentMemo=1"}));

    // An edit whose save failed is written by the unload too, from wherever
    // the focus has gone.
    window = std::make_unique<frm_main>();
    // The new window takes up the positions just saved, 0 and 1, so "Facture" is shown again with
    // "à payer et vite ".
    window->load();
    RawStore::exec(storePath(), "CREATE TRIGGER refuse BEFORE UPDATE ON Memos "
                                "BEGIN SELECT RAISE(ABORT, 'disque plein'); END");
    typeAtEnd(window->txb_contenu, QStringLiteral("!"));
    // This save is refused, and the focus is now on the list. The unload therefore cannot count on
    // another loss of focus and must go by the pending edit itself.
    focusElsewhere();
    ASSERT_EQ(responder.messageBoxes().size(), 1);
    RawStore::exec(storePath(), "DROP TRIGGER refuse");
    window->unload();
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer et vite ! "));
}

TEST_F(AutoSave, ThePendingEditIsKeptEvenWhenThePositionsCannotBeSaved) {
    typeAtEnd(window->txb_contenu, QStringLiteral("ce soir"));
    // Without write permission on the settings file the positions cannot be stored. The memo's
    // text must be in the store all the same, and the window must still unload rather than stay
    // open on the error.
    QFile::setPermissions(settingsPath(), QFileDevice::ReadOwner);
    window->closeFromOutside();
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer ce soir "));
    EXPECT_FALSE(window->Loaded());
}

TEST_F(AutoSave, AnEditTypedJustBeforeTheSessionEndsIsKept) {
    // Has to exist while the Quit event is delivered: it is given the window to unload when that
    // event arrives.
    SessionEnd end(window.get());
    typeAtEnd(window->txb_contenu, QStringLiteral("demain"));
    // The session manager's "die", as the toolkit hands it on.
    QEvent quit(QEvent::Quit);
    // sendEvent delivers the event before it returns, so the window must already be unloaded and
    // the text stored on the next line, without the event loop running.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    EXPECT_FALSE(window->Loaded());
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer demain "));
}

TEST_F(AutoSave, UnloadLeavesAMemoOnlyShownAsTheStoreHasIt) {
    // Contents the box cannot show as they are stored: written back, they
    // would come out changed.
    const struct {
        const char* name;
        const char* sql;
    } contents[] = {
        {"plain text", "'à payer '"},
        {"a NUL byte inside", "'avant' || char(0) || 'apres'"},
        {"a blob", "X'00FF10'"},
        {"invalid UTF-8", "CAST(X'61FF62C3' AS TEXT)"},
    };
    // Takes the storage type, the bytes in hexadecimal and the modification date together, so that
    // a change to one of them shows. For the blob it gives "blob:00FF10:2024-01-03 10:00:00".
    // Comparing the contents as text could miss a blob turned into text, or whatever follows a
    // NUL.
    const QString snapshot =
        QStringLiteral("SELECT typeof(Memo) || ':' || hex(Memo) || ':' || DateLastMMemo FROM Memos "
                       "WHERE NomMemo = 'Facture'");
    // The fixture's window goes before the rows are changed, so that it has no part in what is
    // compared.
    window->unload();
    for (const auto& content : contents) {
        // Both states are needed: a focused box can lose the focus during the close, and that loss
        // must not write a memo that was only shown.
        for (const bool focused : {false, true}) {
            SCOPED_TRACE(std::string(content.name) + (focused ? ", box focused" : ""));
            // The date is a fixed one in the past, so a write that stamped the current date would
            // show even if the content came out the same.
            RawStore::exec(storePath(), QStringLiteral("UPDATE Memos SET Memo = %1, "
                                                       "DateLastMMemo = '2024-01-03 10:00:00' "
                                                       "WHERE NomMemo = 'Facture'")
                                            .arg(QLatin1String(content.sql)));
            const QString before = RawStore::value(storePath(), snapshot);
            window = std::make_unique<frm_main>();
            window->load();
            ASSERT_EQ(window->lst_memos->List(window->lst_memos->ListIndex()),
                      QStringLiteral("Facture"));
            // Shown, so counted as changed: its next loss of focus would write it.
            ASSERT_TRUE(modified());
            if (focused)
                window->txb_contenu->editor()->setFocus();
            else
                focusElsewhere();
            window->closeFromOutside();
            ASSERT_FALSE(window->Loaded());
            EXPECT_EQ(RawStore::value(storePath(), snapshot), before);
        }
    }
    EXPECT_TRUE(responder.messageBoxes().isEmpty());
}

// After a save the list, its identifiers, its position and the memos' records
// are those the store holds, whether another program changed it meanwhile or not.
TEST_F(AutoSave, AfterASaveTheListAndItsRecordsAreThoseOfTheStore) {
    struct Case {
        const char* name;
        const char* otherProgram; // run on the store between two saves
        // The titles expected after all three saves, in list order. "Facture" is second in each
        // case, which lets the position be checked as 1 throughout.
        QStringList titles;
    };
    // The added memo has rank 99, so it comes after "Facture" and leaves its position alone. The
    // trigger is created after the first save, so it fires for the second and the third: "Clés",
    // "Clés+", "Clés++". It changes only NomMemo and watches only Memo, so it does not set itself
    // off.
    const QList<Case> cases = {
        {"nothing else changed", "", {"Clés", "Facture"}},
        {"another memo changed",
         "UPDATE Memos SET NomMemo = 'Clefs', Memo = 'dans la boîte ' WHERE NomMemo = 'Clés'",
         {"Clefs", "Facture"}},
        {"a memo added",
         "INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) "
         "VALUES (40, 1, 'Agenda', 'mardi ', '2026-01-01 10:00:00', '2026-01-01 10:00:00', 99)",
         {"Clés", "Facture", "Agenda"}},
        // Each later save renames the other memo too.
        {"a trigger of the store",
         "CREATE TRIGGER marque AFTER UPDATE OF Memo ON Memos BEGIN UPDATE Memos SET NomMemo = "
         "NomMemo || '+' WHERE NomMemo LIKE 'Cl%'; END",
         {"Clés++", "Facture"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's window is closed before its memos are deleted, and both memos are
        // then added afresh, so no case sees the changes of the one before.
        window.reset();
        RawStore::exec(storePath(), "DELETE FROM Memos");
        const qint32 maison =
            RawStore::value(storePath(), "SELECT IdTheme FROM Themes WHERE NomTheme = 'Maison'")
                .toInt();
        addMemo(maison, QStringLiteral("Clés"), QStringLiteral("sous le pot "));
        addMemo(maison, QStringLiteral("Facture"), QStringLiteral("à payer "));
        window = startWindow(0, 1);
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        // A first save: the next one starts from a list read after a save.
        typeAtEnd(window->txb_contenu, QStringLiteral("a"));
        focusElsewhere();
        if (*c.otherProgram)
            RawStore::exec(storePath(), QString::fromUtf8(c.otherProgram));
        window->txb_contenu->editor()->setFocus();
        typeAtEnd(window->txb_contenu, QStringLiteral("b"));
        focusElsewhere();
        // And a save after one that found the store changed.
        window->txb_contenu->editor()->setFocus();
        typeAtEnd(window->txb_contenu, QStringLiteral("c"));
        focusElsewhere();
        // Each save adds its space before the next letter is typed: "à payer a ", "à payer a b ",
        // "à payer a b c ".
        EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer a b c "));

        QStringList titles;
        for (int i = 0; i < window->lst_memos->ListCount(); ++i)
            titles << window->lst_memos->List(i);
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(window->lst_memos->ListIndex(), 1);
        // Read now, while "Facture" is still selected; the loop below selects the other memos and
        // changes the caption.
        const QString shownDate = window->lbl_memo_date_modif->Caption();
        // The titles of a case are all different, so each lookup by title finds one row. Selecting
        // every entry checks that the record behind it, and not only its title, matches the store.
        for (int i = 0; i < window->lst_memos->ListCount(); ++i) {
            const QString id = RawStore::value(
                storePath(),
                QStringLiteral("SELECT IdMemo FROM Memos WHERE NomMemo = '%1'").arg(titles[i]));
            EXPECT_EQ(window->lst_memos->ItemData(i), id.toInt());
            window->lst_memos->setListIndex(i);
            EXPECT_EQ(window->txb_contenu->Text(), storedContent(titles[i]));
        }
        // The dates shown are those a start reads.
        window.reset();
        // Only one case creates the trigger, hence IF EXISTS. Deleting the rows of Memos would not
        // remove it.
        RawStore::exec(storePath(), "DROP TRIGGER IF EXISTS marque");
        window = startWindow(0, 1);
        EXPECT_EQ(window->lbl_memo_date_modif->Caption(), shownDate);
        EXPECT_FALSE(shownDate.isEmpty());
    }
}

/*
 * Drives the search dialog from the main window: the store is filled, start() opens the window on
 * a chosen theme and memo, and Ctrl+F brings up the dialog that each test body acts on. The body
 * types a search, reads the result list and leaves by choosing or closing. The checks then read
 * the main window's lists, the recorded store calls and the error boxes. A dialog handler has to
 * be registered before the key that opens the dialog, because the body runs while that key press
 * is still being handled.
 */
#include "CommandsFixture.h"
#include "commands/frm_search_memo.h"

using namespace forms;

namespace {

// The dialog puts this sentence in the result list as an ordinary entry, so tests compare it like
// a result line.
const QString noMatch = QStringLiteral("aucun mémo ne correspond");

class SearchingMemos : public CommandsFixture {
protected:
    // Opens the dialog with Ctrl+F in the main window and acts on it while it
    // is shown; whatever the body leaves open is closed afterwards.
    void whileSearching(const std::function<void(frm_search_memo&)> body) {
        // Captured by reference and read after the key press. It catches a shortcut that opens
        // nothing, in which case the body and its checks would be skipped silently.
        bool shown = false;
        onDialog<frm_search_memo>([&](frm_search_memo& dialog) {
            shown = true;
            ASSERT_TRUE(waitActive(&dialog));
            body(dialog);
        });
        // The shortcut is the active window's: the keyboard comes back to the
        // window a moment after a dialog has gone.
        EXPECT_TRUE(waitActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        EXPECT_TRUE(shown) << "Ctrl+F opened no dialog";
    }

    // Types `text` in place of what the search box holds, key by key.
    static void search(frm_search_memo& dialog, const QString& text) {
        // Emptied first because typed keys add to what the box holds: a second search for "badge"
        // after "cave" would otherwise look for both.
        dialog.txb_recherche->setText(QString());
        dialog.txb_recherche->editor()->setFocus();
        type(dialog.txb_recherche, text);
    }

    // Both helpers read the row at ListIndex(), so they need a selected row in the list. They
    // report what the window displays, not what the store holds.
    QString shownTitle() const { return window->lst_memos->List(window->lst_memos->ListIndex()); }
    QString shownTheme() const { return window->lst_themes->List(window->lst_themes->ListIndex()); }
};

} // namespace

TEST_F(SearchingMemos, EachKeyListsTheMatchingMemosOfEveryTheme) {
    fillStore();
    start(0, 0);
    // Case and accents are ignored, each typed word must be found, and the start of a word is
    // enough: "REUNION lun" finds "Réunion" with "lundi". "cles lundi" fails because its words are
    // in two different memos. "a" does not list Clés, although its theme Maison contains that
    // letter. Query operators count as plain words, so "août OR clés" asks for an "or" that no
    // memo has. Blank input gives an empty list, whereas punctuation alone gives the no-match
    // line.
    const struct {
        QString typed;
        QStringList lines; // in any order
    } cases[] = {
        {QString(), {}},
        {QStringLiteral("   "), {}},
        {QStringLiteral("reu"), {QStringLiteral("Réunion — Travail : lundi")}},
        {QStringLiteral("REUNION lun"), {QStringLiteral("Réunion — Travail : lundi")}},
        {QStringLiteral("a"),
         {QStringLiteral("Facture — Maison : à payer"),
          QStringLiteral("Badge — Travail : à renouveler"),
          QStringLiteral("Congés — Travail : en août")}},
        {QStringLiteral("aout"), {QStringLiteral("Congés — Travail : en août")}},
        {QStringLiteral("cles pot"), {QStringLiteral("Clés — Maison : sous le pot")}},
        {QStringLiteral("cles lundi"), {noMatch}},
        {QStringLiteral("zzz"), {noMatch}},
        {QStringLiteral("août OR clés"), {noMatch}},
        {QStringLiteral("\"*(-:"), {noMatch}},
        {QStringLiteral("Badge\"  ("), {QStringLiteral("Badge — Travail : à renouveler")}},
        {QStringLiteral("NEAR(badge)"), {noMatch}},
    };
    whileSearching([&](frm_search_memo& dialog) {
        // One dialog serves the whole table, so a case also proves that the results of the case
        // before it were replaced.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.typed.toStdString());
            search(dialog, c.typed);
            QStringList lines = entries(dialog.lst_resultats);
            QStringList expected = c.lines;
            // Sorted on both sides because the table does not fix the order of the results, just
            // which ones appear.
            lines.sort();
            expected.sort();
            EXPECT_EQ(lines, expected);
            // The best match is selected, ready for Enter.
            EXPECT_EQ(dialog.lst_resultats->ListIndex(),
                      c.lines.isEmpty() || c.lines == QStringList{noMatch} ? -1 : 0);
        }
    });
    // Quotes, stars and brackets typed in the cases above must not surface as a query error.
    EXPECT_TRUE(errorBoxes().isEmpty());
}

// The start is Maison with Clés and the target is Badge in Travail, so a choice has to change the
// theme before it can select the memo. Four ways of choosing must end in the same state.
TEST_F(SearchingMemos, TheChosenMemoIsSelectedThroughItsThemeThenItself) {
    fillStore();
    const struct {
        const char* how;
        std::function<void(frm_search_memo&)> choose;
    } ways[] = {
        {"Enter in the box",
         [](frm_search_memo& d) { QTest::keyClick(d.txb_recherche->editor(), Qt::Key_Return); }},
        {"Afficher", [](frm_search_memo& d) { click(d.cmd_afficher); }},
        {"double click",
         [](frm_search_memo& d) {
             // The press goes to the viewport, since entryRect(0) is used as a position inside it;
             // its centre falls on the first result.
             QTest::mouseDClick(d.lst_resultats->viewport(), Qt::LeftButton, {},
                                d.lst_resultats->entryRect(0).center());
         }},
        {"Enter in the list",
         [](frm_search_memo& d) {
             d.lst_resultats->setFocus();
             QTest::keyClick(d.lst_resultats, Qt::Key_Return);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        // The responder outlives the window, so its record is emptied to keep one way's requests
        // out of the next way's checks.
        responder.requests.clear();
        start(0, 0);
        // Confirms that the window does not already show the target, otherwise the checks after
        // the choice would prove nothing.
        ASSERT_EQ(shownTitle(), QStringLiteral("Clés"));
        calls.clear();
        bool closed = false;
        whileSearching([&](frm_search_memo& dialog) {
            // "renouv" begins a word of Badge's text, "à renouveler", and of no other memo, so the
            // single result is the one chosen.
            search(dialog, QStringLiteral("renouv"));
            way.choose(dialog);
            // Read inside the body, because a dialog left open is closed afterwards and would then
            // look as if the choice had closed it.
            closed = !dialog.Loaded();
        });
        EXPECT_TRUE(closed);
        EXPECT_EQ(shownTheme(), QStringLiteral("Travail"));
        EXPECT_EQ(shownTitle(), QStringLiteral("Badge"));
        // The trailing space is part of the stored text and is shown in the box, while the result
        // lines leave it out.
        EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("à renouveler "));
        // The theme's memos were read as a click on the theme reads them.
        EXPECT_TRUE(calls.contains(QStringLiteral("sp_memo_getall")));
        EXPECT_TRUE(errorBoxes().isEmpty());
        // The window is destroyed here so that the next way starts from a new one on Maison.
        window.reset();
    }
}

// The start is Travail with Congés, the third memo. The same window serves all three ways, which
// works because none of them may move the selection.
TEST_F(SearchingMemos, ClosingOrChoosingNoMemoChangesNothing) {
    fillStore();
    start(1, 2);
    const struct {
        const char* how;
        std::function<void(frm_search_memo&)> act;
    } ways[] = {
        {"Fermer",
         [](frm_search_memo& d) {
             // "clés" has a match in the other theme, so a dialog that applied its selected result
             // on closing would be noticed.
             search(d, QStringLiteral("clés"));
             click(d.cmd_fermer);
         }},
        {"Escape",
         [](frm_search_memo& d) {
             search(d, QStringLiteral("clés"));
             QTest::keyClick(d.txb_recherche->editor(), Qt::Key_Escape);
         }},
        {"Enter on no match",
         [](frm_search_memo& d) {
             search(d, QStringLiteral("zzz"));
             QTest::keyClick(d.txb_recherche->editor(), Qt::Key_Return);
             // Enter with nothing to choose keeps the dialog open, so this way still has to close
             // it with the button.
             EXPECT_TRUE(d.Loaded());
             click(d.cmd_fermer);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        calls.clear();
        whileSearching(way.act);
        EXPECT_EQ(shownTheme(), QStringLiteral("Travail"));
        EXPECT_EQ(shownTitle(), QStringLiteral("Congés"));
        // A selection that was changed and put back would pass the two checks above but would have
        // read the memos again.
        EXPECT_FALSE(calls.contains(QStringLiteral("sp_memo_getall")));
    }
}

// Two changes are made after the window has loaded: an edit typed but not saved by any command,
// and a memo written directly to the store. Both must be found by the search.
TEST_F(SearchingMemos, AnEditLeftIsSavedAndFoundAndTheStoreIsSearchedAsItIsNow) {
    fillStore();
    start(0, 0);
    // Typed after "sous le pot ", whose own trailing space separates the words.
    typeAtEnd(window->txb_contenu, QStringLiteral("et la cave"));
    // Another program's memo, written while the window is open.
    addMemo(3, QStringLiteral("Cave à vin"), QStringLiteral("bordeaux "));
    QStringList found;
    whileSearching([&](frm_search_memo& dialog) {
        search(dialog, QStringLiteral("cave"));
        found = entries(dialog.lst_resultats);
        found.sort();
        // A second search in the same dialog, so that the choice leaves the edited memo for
        // another theme.
        search(dialog, QStringLiteral("badge"));
        click(dialog.cmd_afficher);
    });
    // One memo matches by its title and the other by the words just typed, which shows that the
    // edit had reached the store before the search ran.
    EXPECT_EQ(found, (QStringList{QStringLiteral("Cave à vin — Vide : bordeaux"),
                                  QStringLiteral("Clés — Maison : sous le pot et la cave")}));
    EXPECT_EQ(storedContent(QStringLiteral("Clés")), QStringLiteral("sous le pot et la cave "));
    EXPECT_EQ(shownTitle(), QStringLiteral("Badge"));
    EXPECT_TRUE(errorBoxes().isEmpty());
}

// With 1234 matches and 1034 announced as left out, largestShown has to be 200; changing that
// constant means changing the expected number here.
TEST_F(SearchingMemos, BeyondTheLargestShownALineSaysHowManyMoreMatch) {
    const qint32 theme = addTheme(QStringLiteral("Notes"));
    // Written in one statement straight into the store: the recursive query counts from 1 to 1234
    // and uses the count as id, rank and part of the title and text.
    RawStore::exec(storePath(),
                   QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                  "WHERE i < 1234) INSERT INTO Memos (IdMemo, IdTheme, NomMemo, "
                                  "Memo, DateCrMemo, DateLastMMemo, Rang) SELECT i, %1, 'Note ' "
                                  "|| i, 'texte ' || i, datetime('now'), datetime('now'), i FROM n")
                       .arg(theme));
    start(0, 0);
    whileSearching([&](frm_search_memo& dialog) {
        search(dialog, QStringLiteral("note"));
        const QStringList lines = entries(dialog.lst_resultats);
        // The extra entry is the closing line. A failed assertion leaves just this body, not the
        // whole test.
        ASSERT_EQ(lines.size(), frm_search_memo::largestShown + 1);
        EXPECT_EQ(lines.last(), QStringLiteral("… et %1 autres mémos : précisez la recherche")
                                    .arg(QLocale(QLocale::French).toString(1034)));
        // The line says something and chooses nothing.
        dialog.lst_resultats->setListIndex(frm_search_memo::largestShown);
        // Rows count from 0, so index largestShown is the closing line itself, and choosing it
        // must leave the dialog open.
        click(dialog.cmd_afficher);
        EXPECT_TRUE(dialog.Loaded());
        // The second word narrows the matches to one, and the closing line goes away with the
        // surplus.
        search(dialog, QStringLiteral("note 1234"));
        EXPECT_EQ(entries(dialog.lst_resultats),
                  QStringList{QStringLiteral("Note 1234 — Notes : texte 1234")});
        click(dialog.cmd_afficher);
    });
    EXPECT_EQ(shownTitle(), QStringLiteral("Note 1234"));
}

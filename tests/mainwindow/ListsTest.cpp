/*
 * Checks how the main window's theme list, memo list, content box and buttons follow the store.
 * Each test fills a store, starts the window at a remembered theme and memo, then changes the
 * selection, the store or a stored query and looks at what is shown and enabled. Selecting a theme
 * refreshes the memos, and selecting a memo shows its content. The refreshes share state in Memo:
 * the current recordset rsMemos and the flag bRemplissage, which blocks memo refreshes while a
 * list is being filled and must be false again afterwards, even after an error.
 */
#include "mainwindow/frm_main.h"
#include "runtime/Conversions.h"
#include "runtime/Error.h"
#include "support/ProgramFixture.h"

#include <QRegularExpression>
#include <QTest>

using namespace forms;

namespace {

// The placeholders are real entries of their lists, so an empty store gives lists of one entry,
// not of none. They are never selected.
const QString noTheme = QStringLiteral("(Il n'y a aucun thème pour l'instant)");
const QString noMemo = QStringLiteral("(Il n'y a aucun mémo dans ce thème)");

// Gives the texts in list order, placeholder included, so one comparison checks both the number of
// entries and their order.
QStringList entries(const ListBox* list) {
    QStringList texts;
    for (int i = 0; i < list->ListCount(); ++i)
        texts << list->List(i);
    return texts;
}

// The names are sorted because findChildren follows the order of the window's objects, which says
// nothing to these tests. Expected lists must therefore be in alphabetical order.
QStringList enabledButtons(const frm_main& window) {
    QStringList names;
    for (const CommandButton* button : window.findChildren<CommandButton*>()) {
        if (button->isEnabled())
            names << button->objectName();
    }
    names.sort();
    return names;
}

// The store starts without themes or memos; a test adds its own before calling start, because the
// window reads the store as it starts.
class Lists : public ProgramFixture {
protected:
    void SetUp() override { makeStore(); }

    // Starts the window with both positions remembered.
    void start(int theme, int memo) { window = startWindow(theme, memo); }

    std::unique_ptr<frm_main> window;
};

} // namespace

// A store to start from and all that the window must then show and enable.
struct EnablingCase {
    const char* name;
    // Receives the fixture, so that a case can add themes and memos through it.
    std::function<void(ProgramFixture&)> fill;
    QStringList themes;
    bool themesEnabled;
    QStringList memos;
    bool memosEnabled;
    QString content;
    bool contentEnabled;
    QStringList buttons;
};

// GoogleTest finds this by the type of its argument, so it has to stay in the namespace of
// EnablingCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const EnablingCase& c, std::ostream* out) {
    *out << c.name;
}

// Joins the fixture with the parameter, so that one test body runs over all the stores listed
// below.
class Enabling : public Lists, public ::testing::WithParamInterface<EnablingCase> {};

TEST_P(Enabling, WhatTheRefreshesEnable) {
    const EnablingCase& c = GetParam();
    // Filled before the start, so what is checked is the result of the window's first refreshes
    // alone.
    c.fill(*this);
    start(0, 0);
    EXPECT_EQ(entries(window->lst_themes), c.themes);
    EXPECT_EQ(window->lst_themes->isEnabled(), c.themesEnabled);
    EXPECT_EQ(entries(window->lst_memos), c.memos);
    EXPECT_EQ(window->lst_memos->isEnabled(), c.memosEnabled);
    EXPECT_EQ(window->txb_contenu->Text(), c.content);
    EXPECT_EQ(window->txb_contenu->isEnabled(), c.contentEnabled);
    EXPECT_EQ(enabledButtons(*window), c.buttons);
    // An empty list is an ordinary state: no message may be shown for it.
    EXPECT_TRUE(responder.requests.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Stores, Enabling,
    ::testing::Values(
        EnablingCase{"empty",
                     [](ProgramFixture&) {},
                     {noTheme},
                     false,
                     {noMemo},
                     false,
                     QString(),
                     false,
                     {"cmd_add_theme", "cmd_masquer"}},
        EnablingCase{
            "themeWithoutMemos",
            [](ProgramFixture& t) { t.addTheme(QStringLiteral("Vide")); },
            {"Vide"},
            true,
            {noMemo},
            false,
            QString(),
            false,
            {"cmd_add_memo", "cmd_add_theme", "cmd_del_theme", "cmd_masquer", "cmd_ren_theme"}},
        EnablingCase{"themesWithMemos",
                     [](ProgramFixture& t) {
                         // Only the first theme gets memos. Position 0 is selected at the start,
                         // so they are the ones listed, with the first one's content in the box.
                         const qint32 first = t.addTheme(QStringLiteral("Maison"));
                         t.addTheme(QStringLiteral("Travail"));
                         t.addMemo(first, QStringLiteral("Clés"), QStringLiteral("sous le pot "));
                         t.addMemo(first, QStringLiteral("Facture"), QStringLiteral("à payer "));
                     },
                     {"Maison", "Travail"},
                     true,
                     {"Clés", "Facture"},
                     true,
                     QStringLiteral("sous le pot "),
                     true,
                     {"cmd_add_memo", "cmd_add_theme", "cmd_del_memo", "cmd_del_theme",
                      "cmd_masquer", "cmd_move_memo", "cmd_ren_memo", "cmd_ren_theme"}}),
    [](const ::testing::TestParamInfo<EnablingCase>& info) {
        // The name becomes part of the test's name, where GoogleTest wants letters and digits only
        // and no duplicates; hence names such as "themeWithoutMemos".
        return std::string(info.param.name);
    });

TEST_F(Lists, SelectingAThemeShowsItsMemosAndTheFirstOne) {
    const qint32 maison = addTheme(QStringLiteral("Maison"));
    const qint32 travail = addTheme(QStringLiteral("Travail"));
    addMemo(maison, QStringLiteral("Clés"), QStringLiteral("sous le pot "));
    addMemo(travail, QStringLiteral("Réunion"), QStringLiteral("lundi 9 h "));
    addMemo(travail, QStringLiteral("Badge"), QStringLiteral("à renouveler "));
    start(0, 0);
    window->Show();
    // The clicks below aim at places in the lists' viewports, so the window has to be on screen
    // and laid out first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    ListBox* themes = window->lst_themes;
    // A real click on the second entry, rather than setListIndex, so the path from the mouse to
    // the refresh is tested too.
    QTest::mouseClick(themes->viewport(), Qt::LeftButton, {}, themes->entryRect(1).center());
    EXPECT_EQ(entries(window->lst_memos), (QStringList{"Réunion", "Badge"}));
    EXPECT_EQ(window->lst_memos->ListIndex(), 0);
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("lundi 9 h "));
    // Checks only the form of the dates, as in "03/01/2024 10:00:00", since the values depend on
    // when the memos were added.
    const QRegularExpression date(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d$"));
    EXPECT_TRUE(date.match(window->lbl_memo_date_creation->Caption()).hasMatch())
        << window->lbl_memo_date_creation->Caption().toStdString();
    EXPECT_TRUE(date.match(window->lbl_memo_date_modif->Caption()).hasMatch());

    ListBox* memos = window->lst_memos;
    QTest::mouseClick(memos->viewport(), Qt::LeftButton, {}, memos->entryRect(1).center());
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("à renouveler "));
    EXPECT_TRUE(responder.requests.isEmpty());
}

// Two memos share the title "Idée", so a memo looked up by its title would always give the first.
// The identifier stored beside each entry has to tell them apart.
TEST_F(Lists, TwoMemosOfOneTitleEachShowTheirOwnContent) {
    const qint32 theme = addTheme(QStringLiteral("Idées"));
    addMemo(theme, QStringLiteral("Idée"), QStringLiteral("la première "));
    addMemo(theme, QStringLiteral("Idée"), QStringLiteral("la seconde "));
    addMemo(theme, QStringLiteral("Autre"), QStringLiteral("autre chose "));
    start(0, 1);
    EXPECT_EQ(window->lst_memos->ListIndex(), 1);
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("la seconde "));
    window->lst_memos->setListIndex(0);
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("la première "));
    window->lst_memos->setListIndex(1);
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("la seconde "));
    // Field 0 is the memo's identifier. The shared recordset must stand on the record of the
    // second "Idée", not just show its text.
    EXPECT_EQ(vb::CLng(Memo::rsMemos->Fields().Item(0).Value()), window->lst_memos->ItemData(1));
    window->lst_memos->setListIndex(2);
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("autre chose "));
}

TEST_F(Lists, UpdateThemesWithNoPositionSelectsNothingAndRefreshesNoMemos) {
    const qint32 theme = addTheme(QStringLiteral("Maison"));
    addTheme(QStringLiteral("Travail"));
    addMemo(theme, QStringLiteral("Clés"), QStringLiteral("sous le pot "));
    start(0, 0);
    ASSERT_EQ(entries(window->lst_memos), QStringList{"Clés"});
    // Each memo query gives a new recordset, so finding the same pointer later means that no query
    // ran. Holding it here also keeps its address from being used again by another one.
    const auto memosBefore = Memo::rsMemos;

    // Position -1 fills the list but selects nothing, so no click follows to refresh the memos.
    window->Update_Themes(qint16(-1));
    EXPECT_EQ(entries(window->lst_themes), (QStringList{"Maison", "Travail"}));
    EXPECT_EQ(window->lst_themes->ListIndex(), -1);
    EXPECT_EQ(Memo::rsMemos, memosBefore) << "no memo refresh";
    EXPECT_FALSE(Memo::bRemplissage);

    // With no theme selected there is no theme's memos to read: nothing is
    // asked of the store, and nothing is reported.
    window->Update_Memos(qint16(0));
    EXPECT_TRUE(responder.requests.isEmpty());
    EXPECT_EQ(Memo::rsMemos, memosBefore) << "no memo query";

    // Once a theme is selected, its memos come.
    window->lst_themes->setListIndex(1);
    // "Travail" has no memos, so the refresh that now runs is seen by the placeholder taking the
    // place of "Clés".
    EXPECT_EQ(entries(window->lst_memos), QStringList{"(Il n'y a aucun mémo dans ce thème)"});
    window->lst_themes->setListIndex(0);
    EXPECT_EQ(entries(window->lst_memos), QStringList{"Clés"});
    EXPECT_TRUE(responder.requests.isEmpty());
}

TEST_F(Lists, UpdateThemesBeyondTheListRaisesToItsCaller) {
    addTheme(QStringLiteral("Maison"));
    addTheme(QStringLiteral("Travail"));
    start(0, 0);
    // Two themes leave 0 and 1 as valid positions, so 2 is the first one beyond. The second case
    // passes its position as text, "7", which must fail in the same way once converted.
    for (const vb::Variant& position : {vb::Variant(qint16(2)), vb::Variant(QStringLiteral("7"))}) {
        try {
            window->Update_Themes(position);
            ADD_FAILURE() << "no error";
        } catch (const vb::Error& error) {
            EXPECT_EQ(error.number(), vb::errInvalidPropertyValue);
        }
        // The list is filled before the position is applied, so both themes are there despite the
        // error.
        EXPECT_EQ(window->lst_themes->ListCount(), 2);
        // Left true, the flag would make every later Update_Memos return without doing anything.
        EXPECT_FALSE(Memo::bRemplissage);
    }
    // Memo refreshes still work afterwards.
    window->lst_themes->setListIndex(1);
    EXPECT_EQ(entries(window->lst_memos), QStringList{noMemo});
    EXPECT_TRUE(responder.requests.isEmpty());
}

TEST_F(Lists, UpdateMemosDoesNothingWhileAListIsBeingFilled) {
    const qint32 theme = addTheme(QStringLiteral("Maison"));
    addMemo(theme, QStringLiteral("Clés"), QStringLiteral("sous le pot "));
    start(0, 0);
    // Added behind the window's back, so that a refresh, if one ran, would show a second entry.
    addMemo(theme, QStringLiteral("Nouveau"), QStringLiteral("plus tard "));
    // Set by hand to put the window in the state it is in during a fill. The call below must leave
    // the old list alone, and the one after the flag is cleared must bring both memos.
    Memo::bRemplissage = true;
    window->Update_Memos(qint16(0));
    EXPECT_EQ(entries(window->lst_memos), QStringList{"Clés"});
    Memo::bRemplissage = false;
    window->Update_Memos(qint16(1));
    EXPECT_EQ(entries(window->lst_memos), (QStringList{"Clés", "Nouveau"}));
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("plus tard "));
}

TEST_F(Lists, MasquerHidesTheWindow) {
    addTheme(QStringLiteral("Maison"));
    start(0, 0);
    ASSERT_TRUE(window->Visible());
    QTest::mouseClick(window->cmd_masquer, Qt::LeftButton);
    EXPECT_FALSE(window->Visible());
    // Hidden is not unloaded: the window stays in memory and can be shown again.
    EXPECT_TRUE(window->Loaded());
}

// From a window where everything is enabled, a refresh that finds less in the
// store disables what has nothing left to work on and leaves the rest alone; from
// the empty window, one that finds themes enables them again.
struct TransitionCase {
    const char* name;
    std::function<void(ProgramFixture&)> fill;
    // Acts on the store while the window is open. The window does not notice until refresh is run.
    std::function<void(ProgramFixture&)> change;
    // The one action on the window whose effect is checked, either a direct refresh or a change of
    // selection that leads to one.
    std::function<void(frm_main&)> refresh;
    QStringList themes;
    bool themesEnabled;
    QStringList memos;
    bool memosEnabled;
    QString content;
    bool contentEnabled;
    QStringList buttons;
};

void PrintTo(const TransitionCase& c, std::ostream* out) {
    *out << c.name;
}

class Transitions : public Lists, public ::testing::WithParamInterface<TransitionCase> {};

namespace {

// "Maison" with two memos, "Travail" with none.
void maisonEtTravail(ProgramFixture& t) {
    // "Maison" is added first and so comes at position 0, where the tests start.
    const qint32 maison = t.addTheme(QStringLiteral("Maison"));
    t.addTheme(QStringLiteral("Travail"));
    t.addMemo(maison, QStringLiteral("Clés"), QStringLiteral("sous le pot "));
    t.addMemo(maison, QStringLiteral("Facture"), QStringLiteral("à payer "));
}

// In alphabetical order, as enabledButtons returns the names.
const QStringList everyButton = {"cmd_add_memo", "cmd_add_theme", "cmd_del_memo", "cmd_del_theme",
                                 "cmd_masquer",  "cmd_move_memo", "cmd_ren_memo", "cmd_ren_theme"};

} // namespace

TEST_P(Transitions, WhatTheRefreshesChange) {
    const TransitionCase& c = GetParam();
    c.fill(*this);
    // Starts on "Facture", the second memo. The content expected once memos are shown again is
    // that of the first, "sous le pot ", so text left over from before the refresh would be
    // noticed.
    start(0, 1);
    // The store changes first and the refresh comes second; the other way round the refresh would
    // still read the old rows.
    c.change(*this);
    c.refresh(*window);
    EXPECT_EQ(entries(window->lst_themes), c.themes);
    EXPECT_EQ(window->lst_themes->isEnabled(), c.themesEnabled);
    EXPECT_EQ(entries(window->lst_memos), c.memos);
    EXPECT_EQ(window->lst_memos->isEnabled(), c.memosEnabled);
    EXPECT_EQ(window->txb_contenu->Text(), c.content);
    EXPECT_EQ(window->txb_contenu->isEnabled(), c.contentEnabled);
    EXPECT_EQ(enabledButtons(*window), c.buttons);
    EXPECT_FALSE(Memo::bRemplissage);
    EXPECT_TRUE(responder.requests.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    FromOneStoreToAnother, Transitions,
    ::testing::Values(
        TransitionCase{"themesToNone",
                       maisonEtTravail,
                       [](ProgramFixture& t) {
                           RawStore::exec(t.storePath(),
                                          QStringLiteral("DELETE FROM Memos; DELETE FROM Themes"));
                       },
                       [](frm_main& w) { w.Update_Themes(qint16(0)); },
                       {noTheme},
                       false,
                       {noMemo},
                       false,
                       QString(),
                       false,
                       {"cmd_add_theme", "cmd_masquer"}},
        TransitionCase{
            "memosToNone",
            maisonEtTravail,
            [](ProgramFixture& t) {
                // The themes stay, so only what works on a memo is disabled: its list, its content
                // box and its three buttons, while adding one remains possible.
                RawStore::exec(t.storePath(), QStringLiteral("DELETE FROM Memos"));
            },
            [](frm_main& w) { w.Update_Memos(qint16(0)); },
            {"Maison", "Travail"},
            true,
            {noMemo},
            false,
            QString(),
            false,
            {"cmd_add_memo", "cmd_add_theme", "cmd_del_theme", "cmd_masquer", "cmd_ren_theme"}},
        TransitionCase{
            "toAThemeWithoutMemos",
            maisonEtTravail,
            [](ProgramFixture&) {},
            [](frm_main& w) { w.lst_themes->setListIndex(1); },
            {"Maison", "Travail"},
            true,
            {noMemo},
            false,
            QString(),
            false,
            {"cmd_add_memo", "cmd_add_theme", "cmd_del_theme", "cmd_masquer", "cmd_ren_theme"}},
        TransitionCase{"backToAThemeWithMemos",
                       maisonEtTravail,
                       [](ProgramFixture&) {},
                       [](frm_main& w) {
                           // Passing through the theme without memos disables the memo controls,
                           // so coming back shows that they are enabled again. It also makes the
                           // return to 0 a real change of position.
                           w.lst_themes->setListIndex(1);
                           w.lst_themes->setListIndex(0);
                       },
                       {"Maison", "Travail"},
                       true,
                       {"Clés", "Facture"},
                       true,
                       QStringLiteral("sous le pot "),
                       true,
                       everyButton},
        TransitionCase{"noneToThemes",
                       [](ProgramFixture&) {},
                       [](ProgramFixture& t) { maisonEtTravail(t); },
                       [](frm_main& w) { w.Update_Themes(qint16(0)); },
                       {"Maison", "Travail"},
                       true,
                       {"Clés", "Facture"},
                       true,
                       QStringLiteral("sous le pot "),
                       true,
                       everyButton}),
    [](const ::testing::TestParamInfo<TransitionCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(Lists, AFailedThemeFillLeavesMemoRefreshesFree) {
    maisonEtTravail(*this);
    start(0, 0);
    // Relies on the theme query being the first one stored; the assertion after it stops the test
    // if that order changes.
    const QString original = MemoStore::storedQueries().first().second;
    ASSERT_TRUE(original.startsWith(QStringLiteral("SELECT IdTheme, NomTheme")));
    // The query still runs but names its second column Nom, so the failure comes from RemplitBox,
    // which looks for NomTheme, and not from the store.
    RawStore::replaceQuery(storePath(), "sp_Theme_GetAll",
                           QStringLiteral("SELECT IdTheme, NomTheme AS Nom FROM Themes"));
    try {
        // A failed theme refresh throws to its caller and shows no message, whereas a failed memo
        // refresh started by a selection is reported in a message box.
        window->Update_Themes(qint16(0));
        ADD_FAILURE() << "no error";
    } catch (const vb::Error& error) {
        EXPECT_EQ(error.number(), vb::vbObjectError + 101);
        EXPECT_EQ(error.source(), QStringLiteral("RemplitBox : "));
        EXPECT_EQ(error.description(), QStringLiteral("nom du champ inconnu "));
    }
    EXPECT_FALSE(Memo::bRemplissage);
    EXPECT_TRUE(responder.requests.isEmpty());

    // With the theme list emptied by the failed fill no theme is selected:
    // the memo refresh has nothing to read, and nothing to report.
    window->Update_Memos(qint16(0));
    EXPECT_TRUE(responder.requests.isEmpty());

    RawStore::replaceQuery(storePath(), "sp_Theme_GetAll", original);
    // With the query back, a single theme refresh fills both lists again. The memos come only if
    // the failed fill left the flag cleared.
    window->Update_Themes(qint16(0));
    EXPECT_EQ(entries(window->lst_themes), (QStringList{"Maison", "Travail"}));
    EXPECT_EQ(entries(window->lst_memos), (QStringList{"Clés", "Facture"}));
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("sous le pot "));
}

TEST_F(Lists, AFailedMemoFillIsReportedAndLeavesLaterRefreshesFree) {
    const qint32 maison = addTheme(QStringLiteral("Maison"));
    const qint32 travail = addTheme(QStringLiteral("Travail"));
    addMemo(maison, QStringLiteral("Clés"), QStringLiteral("sous le pot "));
    addMemo(travail, QStringLiteral("Réunion"), QStringLiteral("lundi "));
    start(0, 0);
    QString original;
    // Finds the query by its name, so its place among the stored queries does not matter, and
    // keeps its text to put back later.
    for (const auto& [name, sql] : MemoStore::storedQueries()) {
        if (name == QStringLiteral("sp_memo_getall"))
            original = sql;
    }
    ASSERT_FALSE(original.isEmpty());
    RawStore::replaceQuery(
        storePath(), "sp_memo_getall",
        QStringLiteral("SELECT IdMemo, NomMemo AS Titre, Memo, DateCrMemo, DateLastMMemo "
                       "FROM Memos WHERE IdTheme = ?1"));

    // Selecting the theme runs the altered query, whose title column is now Titre instead of
    // NomMemo.
    window->lst_themes->setListIndex(1);
    ASSERT_EQ(responder.requests.size(), 1);
    // The prompt is the error's source, " : " and its description. The source "RemplitBox : "
    // already ends with a colon and a space, which gives the doubled colon.
    EXPECT_EQ(responder.requests[0].prompt,
              QStringLiteral("RemplitBox :  : nom du champ inconnu "));
    EXPECT_EQ(responder.requests[0].buttons, 16);
    EXPECT_FALSE(Memo::bRemplissage);

    RawStore::replaceQuery(storePath(), "sp_memo_getall", original);
    // Going back to "Maison" has to fill the list as usual and select its first memo.
    window->lst_themes->setListIndex(0);
    EXPECT_EQ(entries(window->lst_memos), QStringList{"Clés"});
    EXPECT_EQ(window->lst_memos->ListIndex(), 0);
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("sous le pot "));
    // Still the one message from the failed fill: the recovery must not add another.
    EXPECT_EQ(responder.requests.size(), 1);
}

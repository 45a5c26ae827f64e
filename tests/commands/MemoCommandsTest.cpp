/*
 * Drives the add, rename and delete commands for memos through the main window, and checks the
 * prompts, the calls made to the store, the stored text and the selection left behind. Answers and
 * dialog handlers are queued before the click that needs them. The position after a reload depends
 * on the command: adding, even when cancelled, goes to the former last entry, while renaming and
 * deleting go to the first. A rename or deletion that the user declines makes no call and leaves
 * the selection alone.
 */
#include "CommandsFixture.h"
#include "commands/frm_add_memo.h"

using namespace forms;

namespace {

// The store as fillStore() leaves it, in the form given by contents(). Each content ends with a
// space of its own, before the '|' or ']'.
const QString filled = QStringLiteral("Maison[Clés=sous le pot |Facture=à payer ] "
                                      "Travail[Réunion=lundi |Badge=à renouveler |Congés=en août ] "
                                      "Vide[]");
// The single entry that stands in the memo list of a theme without memos.
const QString noMemo = QStringLiteral("(Il n'y a aucun mémo dans ce thème)");

class MemoCommands : public CommandsFixture {};

} // namespace

struct AddMemoCase {
    const char* name;
    // Index in the theme list, not an identifier.
    int theme;
    QString title;
    QString content;
    // A fragment that contents() must include; it covers the theme concerned and leaves out the
    // others.
    QString stored;
    QStringList memos;
    // The index selected after the reload; shown is the content of the memo found there.
    int position;
    QString shown;
};

void PrintTo(const AddMemoCase& c, std::ostream* out) {
    *out << c.name;
}

class AddingAMemo : public CommandsFixture, public ::testing::WithParamInterface<AddMemoCase> {};

// The list reloads at the index that was last before the insert, so the new memo is usually not
// the selected one. With two memos that index is 1, Facture, although Liste now stands at 2. In an
// empty theme the placeholder was the last entry, at 0, and the new memo takes its place.
TEST_P(AddingAMemo, StoresItAndSelectsThePositionOfTheFormerLastEntry) {
    const AddMemoCase& c = GetParam();
    fillStore();
    start(c.theme, 0);
    onDialog<frm_add_memo>([&](frm_add_memo& dialog) {
        type(dialog.txb_title, c.title);
        type(dialog.txb_contenu, c.content);
        click(dialog.cmd_ok);
        // The opposite of what happens after an error or an empty title, where the dialog stays
        // loaded.
        EXPECT_FALSE(dialog.Loaded()) << "OK unloads the dialog";
    });
    click(window->cmd_add_memo);

    EXPECT_EQ(calls, (QStringList{"sp_Memo_Insert", "sp_memo_getall"}));
    EXPECT_TRUE(contents().contains(c.stored)) << contents().toStdString();
    EXPECT_EQ(entries(window->lst_memos), c.memos);
    EXPECT_EQ(window->lst_memos->ListIndex(), c.position);
    EXPECT_EQ(window->txb_contenu->Text(), c.shown);
    // The dialog must be the one thing shown: a message box would count as a second request.
    ASSERT_EQ(responder.requests.size(), 1);
    EXPECT_EQ(responder.requests[0].form, QStringLiteral("frm_add_memo"));
}

// The content is stored with a space added, so "abc" becomes "abc " and an empty content becomes a
// single space. A title of two spaces is accepted and kept as typed, since only an empty one is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Themes, AddingAMemo,
    ::testing::Values(
        AddMemoCase{"themeOfTwoMemos",
                    0,
                    QStringLiteral("Liste"),
                    QStringLiteral("œufs\nlait"),
                    QStringLiteral("Maison[Clés=sous le pot |Facture=à payer |Liste=œufs\nlait ]"),
                    {"Clés", "Facture", "Liste"},
                    1,
                    QStringLiteral("à payer ")},
        AddMemoCase{
            "titleOfSpacesEmptyContent",
            1,
            QStringLiteral("  "),
            QString(),
            QStringLiteral("Travail[Réunion=lundi |Badge=à renouveler |Congés=en août |  = ]"),
            {"Réunion", "Badge", "Congés", "  "},
            2,
            QStringLiteral("en août ")},
        AddMemoCase{"themeWithoutMemos",
                    2,
                    QStringLiteral("Première"),
                    QStringLiteral("abc"),
                    QStringLiteral("Vide[Première=abc ]"),
                    {"Première"},
                    0,
                    QStringLiteral("abc ")}),
    [](const ::testing::TestParamInfo<AddMemoCase>& info) { return std::string(info.param.name); });

// An empty title is caught before any call to the store. The dialog stays open, so the user can
// add a title without typing the content again.
TEST_F(MemoCommands, AnEmptyTitleWarnsAndKeepsTheDialogOpenWithWhatWasTyped) {
    fillStore();
    start(0, 1);
    onDialog<frm_add_memo>([&](frm_add_memo& dialog) {
        type(dialog.txb_contenu, QStringLiteral("à garder"));
        click(dialog.cmd_ok);
        EXPECT_TRUE(dialog.Loaded());
        EXPECT_EQ(dialog.txb_contenu->Text(), QStringLiteral("à garder"));
        // Has to be checked before Cancel, because cancelling reloads the memo list and records a
        // call.
        EXPECT_TRUE(calls.isEmpty());
        click(dialog.cmd_cancel);
    });
    click(window->cmd_add_memo);

    const auto boxes = responder.messageBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].prompt, QStringLiteral("Vous devez entrer un titre pour votre mémo."));
    EXPECT_EQ(boxes[0].title, QStringLiteral("Titre du mémo"));
    EXPECT_EQ(boxes[0].buttons, 48);
    EXPECT_EQ(contents(), filled);
    // This one call comes from the cancel, not from the refused OK.
    EXPECT_EQ(calls, QStringList{"sp_memo_getall"});
}

TEST_F(MemoCommands, CancellingStoresNothingReloadsAtTheLastPositionAndForgetsTheBoxes) {
    fillStore();
    start(1, 0);
    onDialog<frm_add_memo>([&](frm_add_memo& dialog) {
        type(dialog.txb_title, QStringLiteral("Oublié"));
        type(dialog.txb_contenu, QStringLiteral("rien"));
        click(dialog.cmd_cancel);
        EXPECT_FALSE(dialog.Loaded());
    });
    click(window->cmd_add_memo);
    EXPECT_EQ(calls, QStringList{"sp_memo_getall"});
    EXPECT_EQ(contents(), filled);
    // The window started at Réunion, index 0. Cancelling still reloads at the last entry, Congés,
    // so the selection moves even though nothing was stored.
    EXPECT_EQ(window->lst_memos->ListIndex(), 2);
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("en août "));

    // The next showing starts with empty boxes.
    onDialog<frm_add_memo>([&](frm_add_memo& dialog) {
        EXPECT_EQ(dialog.txb_title->Text(), QString());
        EXPECT_EQ(dialog.txb_contenu->Text(), QString());
    });
    click(window->cmd_add_memo);
}

struct RenameMemoCase {
    const char* name;
    // An empty answer stands both for Annuler and for OK with nothing typed; the command treats
    // them alike.
    QString answer;
    // The expected calls. An empty list also tells the test that the recordset must be the one it
    // started with.
    QStringList calls;
    QStringList memos;
    int position;
};

void PrintTo(const RenameMemoCase& c, std::ostream* out) {
    *out << c.name;
}

class RenamingAMemo : public CommandsFixture,
                      public ::testing::WithParamInterface<RenameMemoCase> {};

// Starts at index 1 so that the two outcomes differ: a rename reloads at 0, an empty answer leaves
// the selection at 1.
TEST_P(RenamingAMemo, AsksForTheNameAndReloadsAtTheFirstEntry) {
    const RenameMemoCase& c = GetParam();
    fillStore();
    start(1, 1);
    // Kept to find out afterwards whether the memos were read again.
    const auto listed = Memo::rsMemos;
    responder.inputAnswers << c.answer;
    click(window->cmd_ren_memo);

    ASSERT_EQ(responder.requests.size(), 1);
    EXPECT_EQ(responder.requests[0].kind, RecordingResponder::Kind::InputBox);
    EXPECT_EQ(responder.requests[0].prompt, QStringLiteral("Entrez le nouveau nom pour 'Badge' :"));
    EXPECT_EQ(responder.requests[0].title, QStringLiteral("Renommer un mémo"));
    // The box opens empty and does not offer the present name.
    EXPECT_EQ(responder.requests[0].defaultText, QString());
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(entries(window->lst_memos), c.memos);
    EXPECT_EQ(window->lst_memos->ListIndex(), c.position);
    if (c.calls.isEmpty()) {
        EXPECT_EQ(Memo::rsMemos, listed) << "not reloaded";
    }
    // Replacing "Badge=" with its equals sign changes the title alone. For an empty answer the
    // text is replaced by itself, so the store must equal the constant.
    const QString name = c.answer.isEmpty() ? QStringLiteral("Badge") : c.answer;
    EXPECT_EQ(contents(), QString(filled).replace(QStringLiteral("Badge="), name + "="));
}

// The same name is not treated as a special case: it is written and reloaded like a new one.
// "Carte d'accès" checks that an apostrophe reaches the store intact.
INSTANTIATE_TEST_SUITE_P(
    Answers, RenamingAMemo,
    ::testing::Values(
        RenameMemoCase{"newName",
                       QStringLiteral("Carte d'accès"),
                       {"sp_Memo_Rename", "sp_memo_getall"},
                       {"Réunion", "Carte d'accès", "Congés"},
                       0},
        RenameMemoCase{"sameName",
                       QStringLiteral("Badge"),
                       {"sp_Memo_Rename", "sp_memo_getall"},
                       {"Réunion", "Badge", "Congés"},
                       0},
        RenameMemoCase{"annulerOrNothingTyped", QString(), {}, {"Réunion", "Badge", "Congés"}, 1}),
    [](const ::testing::TestParamInfo<RenameMemoCase>& info) {
        return std::string(info.param.name);
    });

// Answers No and then Yes in the same window, to show that the refusal leaves it ready for the
// next attempt.
TEST_F(MemoCommands, DeletingAsksForConfirmationAndReloadsAtTheFirstEntry) {
    fillStore();
    start(1, 1);
    responder.messageAnswers << vbNo;
    click(window->cmd_del_memo);
    ASSERT_EQ(responder.requests.size(), 1);
    EXPECT_EQ(responder.requests[0].prompt,
              QStringLiteral("Etes-vous sûr de vouloir supprimer le mémo <Badge> ?"));
    EXPECT_EQ(responder.requests[0].title, QStringLiteral("Supprimer un mémo"));
    EXPECT_EQ(responder.requests[0].buttons, 36);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(window->lst_memos->ListIndex(), 1);
    EXPECT_EQ(contents(), filled);

    // Moves to the last entry, so that the reload at index 0 is a visible change.
    window->lst_memos->setListIndex(2);
    responder.messageAnswers << vbYes;
    click(window->cmd_del_memo);
    EXPECT_EQ(responder.requests.last().prompt,
              QStringLiteral("Etes-vous sûr de vouloir supprimer le mémo <Congés> ?"));
    // Holds the calls of the second attempt alone, since the first made none.
    EXPECT_EQ(calls, (QStringList{"sp_Memo_Delete", "sp_memo_getall"}));
    EXPECT_EQ(entries(window->lst_memos), (QStringList{"Réunion", "Badge"}));
    EXPECT_EQ(window->lst_memos->ListIndex(), 0);
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("lundi "));
    EXPECT_TRUE(contents().contains(QStringLiteral("Travail[Réunion=lundi |Badge=à renouveler ]")));
}

// With no memo left, the placeholder fills the list, and the list and the delete button are
// disabled because there is nothing to act on. Adding stays possible.
TEST_F(MemoCommands, DeletingTheOnlyMemoLeavesThePlaceholder) {
    const qint32 theme = addTheme(QStringLiteral("Seul"));
    addMemo(theme, QStringLiteral("Unique"), QStringLiteral("tout seul "));
    start(0, 0);
    responder.messageAnswers << vbYes;
    click(window->cmd_del_memo);
    EXPECT_EQ(entries(window->lst_memos), QStringList{noMemo});
    EXPECT_FALSE(window->lst_memos->isEnabled());
    EXPECT_FALSE(window->cmd_del_memo->isEnabled());
    EXPECT_TRUE(window->cmd_add_memo->isEnabled());
    EXPECT_EQ(contents(), QStringLiteral("Seul[]"));
}

// The title contains the quotes and angle brackets that the prompts themselves put around it. It
// must appear as it is, with nothing escaped or removed.
TEST_F(MemoCommands, TitlesAreShownUnchangedInsideThePrompts) {
    const qint32 theme = addTheme(QStringLiteral("Maison"));
    addMemo(theme, QStringLiteral("<l'abri> 'à' <>"), QStringLiteral("c "));
    start(0, 0);
    // Answers the deletion. No answer is queued for the rename's input box, and the empty list of
    // calls shows that it ended without a write.
    responder.messageAnswers << vbNo;
    click(window->cmd_ren_memo);
    click(window->cmd_del_memo);
    ASSERT_EQ(responder.requests.size(), 2);
    EXPECT_EQ(responder.requests[0].prompt,
              QStringLiteral("Entrez le nouveau nom pour '<l'abri> 'à' <>' :"));
    EXPECT_EQ(responder.requests[1].prompt,
              QStringLiteral("Etes-vous sûr de vouloir supprimer le mémo <<l'abri> 'à' <>> ?"));
    EXPECT_TRUE(calls.isEmpty());
}

/*
 * Runs the memo and theme commands while the store refuses a write, or while an identifier is too
 * large for sixteen bits, and checks that the user is told and that the stored data ends up
 * unchanged. A Command bundles the answers and the click that make up one user action, so the
 * parameterized suites and the Transactions tests replay the same actions. A test fills the store,
 * opens the window, sets up the failure and then runs the command, in that order. Afterwards it
 * compares the error boxes, the recorded calls and the contents of the store with what they should
 * be.
 */
#include "CommandsFixture.h"
#include "commands/frm_add_memo.h"
#include "commands/frm_add_theme.h"
#include "commands/frm_move_memo.h"
#include "runtime/Error.h"

using namespace forms;

namespace {

// What contents() gives while nothing has been written. The space before '|' or ']' belongs to the
// memo's content, not to the separator: Badge holds "à renouveler " with its trailing space, which
// is also what the content box shows.
const QString filled = QStringLiteral("Maison[Clés=sous le pot |Facture=à payer ] "
                                      "Travail[Réunion=lundi |Badge=à renouveler |Congés=en août ] "
                                      "Vide[]");

// The prompt expected when an identifier does not fit, built from the runtime's own description. A
// write refused by the store is compared with refusal() instead.
QString overflow() {
    return vb::App::EXEName() + QStringLiteral(" : ") +
           vb::Error::runtimeDescription(vb::errOverflow);
}

// One command as the user gives it, on a window started at Travail, Badge.
struct Command {
    // Also becomes the last part of the generated test name, so it has to be unique within a suite
    // and made of letters, digits or underscores.
    const char* name;
    // Takes the base fixture, so that one constant serves RefusedWrites, Transactions and
    // Overflows alike. Answers and dialog handlers are set before the click, because the command
    // asks for them while the click is being handled.
    std::function<void(CommandsFixture&)> run;
    // A dialog that stays open after its error, with what was typed.
    bool dialog;
};

const Command addMemoCommand{"addMemo",
                             [](CommandsFixture& t) {
                                 // The handler plays the user while the dialog is showing. Its
                                 // checks after OK are made before the dialog goes away: still
                                 // loaded, with the typed title intact.
                                 t.onDialog<frm_add_memo>([](frm_add_memo& d) {
                                     CommandsFixture::type(d.txb_title, QStringLiteral("Nouveau"));
                                     CommandsFixture::click(d.cmd_ok);
                                     EXPECT_TRUE(d.Loaded());
                                     EXPECT_EQ(d.txb_title->Text(), QStringLiteral("Nouveau"));
                                 });
                                 CommandsFixture::click(t.window->cmd_add_memo);
                             },
                             true};
const Command renameMemoCommand{"renameMemo",
                                [](CommandsFixture& t) {
                                    t.responder.inputAnswers << QStringLiteral("Autre nom");
                                    CommandsFixture::click(t.window->cmd_ren_memo);
                                },
                                false};
const Command deleteMemoCommand{"deleteMemo",
                                [](CommandsFixture& t) {
                                    // Without a Yes the deletion would stop at the confirmation
                                    // and would not reach the write that is meant to fail.
                                    t.responder.messageAnswers << vbYes;
                                    CommandsFixture::click(t.window->cmd_del_memo);
                                },
                                false};
const Command moveMemoCommand{"moveMemo",
                              [](CommandsFixture& t) {
                                  t.onDialog<frm_move_memo>([](frm_move_memo& d) {
                                      // Index 2 is Vide. The window starts at Travail, index 1, so
                                      // this asks for a real change of theme.
                                      d.lst_themes->setListIndex(2);
                                      CommandsFixture::click(d.cmd_ok);
                                      EXPECT_TRUE(d.Loaded());
                                  });
                                  CommandsFixture::click(t.window->cmd_move_memo);
                              },
                              true};
const Command addThemeCommand{
    "addTheme",
    [](CommandsFixture& t) {
        // Fills in a first memo along with the theme. The command thus has two inserts, and a test
        // can make either one fail.
        t.onDialog<frm_add_theme>([](frm_add_theme& d) {
            CommandsFixture::type(d.txb_theme_title, QStringLiteral("Loisirs"));
            CommandsFixture::type(d.txb_memo_title, QStringLiteral("Vélo"));
            CommandsFixture::type(d.txb_contenu, QStringLiteral("pneus"));
            CommandsFixture::click(d.cmd_ok);
            EXPECT_TRUE(d.Loaded());
            EXPECT_EQ(d.txb_contenu->Text(), QStringLiteral("pneus"));
        });
        CommandsFixture::click(t.window->cmd_add_theme);
    },
    true};
const Command renameThemeCommand{"renameTheme",
                                 [](CommandsFixture& t) {
                                     t.responder.inputAnswers << QStringLiteral("Bureau");
                                     CommandsFixture::click(t.window->cmd_ren_theme);
                                 },
                                 false};
const Command deleteThemeCommand{"deleteTheme",
                                 [](CommandsFixture& t) {
                                     t.responder.messageAnswers << vbYes;
                                     CommandsFixture::click(t.window->cmd_del_theme);
                                 },
                                 false};

// A command with the write that the store turns down while it runs.
struct RefusalCase {
    Command command;
    // The SQL verb to refuse on the table below; both are passed as they stand to refuse().
    const char* event;
    const char* table;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusalCase. Failures then show the command's name instead of the bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.command.name;
}

class RefusedWrites : public CommandsFixture, public ::testing::WithParamInterface<RefusalCase> {};

} // namespace

// The command must report the refusal in exactly one box and leave the store as it was filled. The
// theme list must read the same whether or not the command went through a dialog.
TEST_P(RefusedWrites, AreShownInTheErrorBoxAndChangeNothing) {
    const RefusalCase& c = GetParam();
    fillStore();
    start(1, 1);
    // Comes after the filling and the opening of the window, so that the refusal meets the
    // command's own writes and not the preparation.
    refuse(c.event, c.table);
    // Both lists are noted before the command runs; afterwards there would be nothing to compare
    // them with.
    const QStringList themes = entries(window->lst_themes);
    const QStringList memos = entries(window->lst_memos);
    c.command.run(*this);

    const auto boxes = errorBoxes();
    // Stops the test when the count is wrong, since the next lines read the first box.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].prompt, refusal());
    EXPECT_EQ(boxes[0].title, vb::App::EXEName());
    EXPECT_EQ(contents(), filled);
    EXPECT_EQ(entries(window->lst_themes), themes);
    // A dialog that was cancelled after its error reloads as a cancel does;
    // otherwise nothing is reloaded and the selection stands.
    if (!c.command.dialog) {
        EXPECT_EQ(entries(window->lst_memos), memos);
        EXPECT_EQ(window->lst_themes->ListIndex(), 1);
        EXPECT_EQ(window->lst_memos->ListIndex(), 1);
        EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("à renouveler "));
    }
}

// Deleting a theme is refused on Memos because its memos go first; the refusal of the later step,
// on Themes, has its own test below. Likewise adding a theme fails here at its first insert, and
// below at the insert of its memo.
INSTANTIATE_TEST_SUITE_P(Commands, RefusedWrites,
                         ::testing::Values(RefusalCase{addMemoCommand, "INSERT", "Memos"},
                                           RefusalCase{renameMemoCommand, "UPDATE", "Memos"},
                                           RefusalCase{deleteMemoCommand, "DELETE", "Memos"},
                                           RefusalCase{moveMemoCommand, "UPDATE", "Memos"},
                                           RefusalCase{addThemeCommand, "INSERT", "Themes"},
                                           RefusalCase{renameThemeCommand, "UPDATE", "Themes"},
                                           RefusalCase{deleteThemeCommand, "DELETE", "Memos"}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.command.name);
                         });

namespace {

class Transactions : public CommandsFixture {};

} // namespace

// The theme's insert succeeds and its memo's is refused, so the first write has to be undone.
TEST_F(Transactions, AThemeWhoseMemoIsRefusedIsNotLeftBehind) {
    fillStore();
    start(1, 1);
    refuse("INSERT", "Memos");
    addThemeCommand.run(*this);
    // Insert the theme, read the themes back, try the memo: the failure comes at the third call.
    // The last two calls are the window reloading its lists once the dialog is gone.
    EXPECT_EQ(calls, (QStringList{"sp_Theme_Insert", "sp_Theme_GetAll", "sp_Memo_Insert",
                                  "sp_Theme_GetAll", "sp_memo_getall"}));
    ASSERT_EQ(errorBoxes().size(), 1);
    EXPECT_EQ(errorBoxes()[0].prompt, refusal());
    EXPECT_EQ(contents(), filled);
    EXPECT_EQ(entries(window->lst_themes), (QStringList{"Maison", "Travail", "Vide"}));

    // The connection takes the next command as usual.
    window->lst_themes->setListIndex(1);
    // A transaction left open by the failure could disturb this rename, so its result is looked up
    // in the store too.
    responder.inputAnswers << QStringLiteral("Bureau");
    click(window->cmd_ren_theme);
    // replace() changes the string it is called on, hence the copy of the constant.
    EXPECT_EQ(contents(), QString(filled).replace("Travail[", "Bureau["));
}

// The memos are already deleted when the theme's own deletion is refused, so all three have to
// come back. The calls end at the refused one: the window does not reload, and its list still
// shows them.
TEST_F(Transactions, ThemeWhoseDeletionIsRefusedKeepsItsMemos) {
    fillStore();
    start(1, 1);
    refuse("DELETE", "Themes");
    deleteThemeCommand.run(*this);
    EXPECT_EQ(calls, (QStringList{"sp_Theme_DeleteMemos", "sp_Theme_Delete"}));
    ASSERT_EQ(errorBoxes().size(), 1);
    EXPECT_EQ(errorBoxes()[0].prompt, refusal());
    EXPECT_EQ(contents(), filled);
    EXPECT_EQ(entries(window->lst_memos), (QStringList{"Réunion", "Badge", "Congés"}));
}

// Two errors occur here, the refused insert and then the refused rollback. The first box must give
// the cause, not the failure of the undoing; how many boxes follow is left open.
TEST_F(Transactions, WhenTheUndoingFailsTooTheUserIsToldWhyTheCommandFailed) {
    fillStore();
    start(1, 1);
    refuse("INSERT", "Memos");
    // The connection is a static member of Memo, so the refusal is set on the very object the
    // command uses.
    refuseRollback(*Memo::cnxMemo);
    addThemeCommand.run(*this);
    ASSERT_FALSE(errorBoxes().isEmpty());
    EXPECT_EQ(errorBoxes()[0].prompt, refusal());
    EXPECT_EQ(contents(), filled);
}

// The new theme's identifier is read back after the insert. When it does not fit, the theme
// already stored has to be taken out again.
TEST_F(Transactions, ANewThemeIdentifierBeyondSixteenBitsUndoesTheTheme) {
    fillStore();
    start(1, 1);
    // Replaces the query once the window has loaded its lists with the real identifiers. From here
    // on identifier 1 reads as 40001, above the sixteen-bit maximum of 32767.
    storeQuery("sp_Theme_GetAll",
               QStringLiteral("SELECT IdTheme + 40000, NomTheme FROM Themes ORDER BY Rang"));
    onDialog<frm_add_theme>([&](frm_add_theme& d) {
        type(d.txb_theme_title, QStringLiteral("Loisirs"));
        type(d.txb_memo_title, QStringLiteral("Vélo"));
        click(d.cmd_ok);
        EXPECT_TRUE(d.Loaded());
        // Checked inside the handler, before closing the dialog can add reloading calls. The list
        // ends at the read, so the memo's insert was not attempted.
        EXPECT_EQ(calls, (QStringList{"sp_Theme_Insert", "sp_Theme_GetAll"}));
    });
    click(window->cmd_add_theme);
    ASSERT_FALSE(errorBoxes().isEmpty());
    EXPECT_EQ(errorBoxes()[0].prompt, overflow());
    EXPECT_EQ(contents(), filled);
}

namespace {

struct OverflowCase {
    Command command;
    // True for the commands that work on the selected theme, false for those that work on the
    // selected memo.
    bool themeList; // whose selected identifier does not fit
};

void PrintTo(const OverflowCase& c, std::ostream* out) {
    *out << c.command.name;
}

class Overflows : public CommandsFixture, public ::testing::WithParamInterface<OverflowCase> {};

} // namespace

// The selected entry gets an identifier that no sixteen-bit integer can hold, and the command has
// to stop before its first write.
TEST_P(Overflows, AnIdentifierBeyondSixteenBitsIsReportedAndNothingIsWritten) {
    const OverflowCase& c = GetParam();
    fillStore();
    start(1, 1);
    ListBox* list = c.themeList ? window->lst_themes : window->lst_memos;
    // Changes the entry in the window alone; the row in the store keeps its identifier. The list
    // itself can hold 40000, so the overflow arises only when the command uses the value.
    list->setItemData(list->ListIndex(), 40000);
    c.command.run(*this);

    // Requires at least one box and reads the first, without fixing how many there are.
    ASSERT_FALSE(errorBoxes().isEmpty());
    EXPECT_EQ(errorBoxes()[0].prompt, overflow());
    EXPECT_EQ(contents(), filled);
    // Reading calls are allowed, so the writing ones are ruled out by name. sp_Theme_DeleteMemos
    // stands for the deletion of a theme, which begins with it.
    EXPECT_FALSE(calls.contains(QStringLiteral("sp_Memo_Insert")));
    EXPECT_FALSE(calls.contains(QStringLiteral("sp_Memo_Rename")));
    EXPECT_FALSE(calls.contains(QStringLiteral("sp_Memo_Delete")));
    EXPECT_FALSE(calls.contains(QStringLiteral("sp_Memo_ChangeTheme")));
    EXPECT_FALSE(calls.contains(QStringLiteral("sp_Theme_Rename")));
    EXPECT_FALSE(calls.contains(QStringLiteral("sp_Theme_DeleteMemos")));
}

// Adding a memo counts as a theme case because the memo is stored under the selected theme.
// addTheme is absent: the identifier it needs is that of the theme just inserted, which the
// Transactions tests cover.
INSTANTIATE_TEST_SUITE_P(Commands, Overflows,
                         ::testing::Values(OverflowCase{addMemoCommand, true},
                                           OverflowCase{renameMemoCommand, false},
                                           OverflowCase{deleteMemoCommand, false},
                                           OverflowCase{moveMemoCommand, false},
                                           OverflowCase{renameThemeCommand, true},
                                           OverflowCase{deleteThemeCommand, true}),
                         [](const ::testing::TestParamInfo<OverflowCase>& info) {
                             return std::string(info.param.command.name);
                         });

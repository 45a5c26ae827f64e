/*
 * Checks the move of a memo to another theme: what the dialog offers, what is stored, and where
 * the memo list stands afterwards. A handler picks a destination and clicks while the dialog is
 * showing; the main window then reloads its memos. The selection stays at the moved memo's index,
 * or goes to the new last entry when that index no longer exists.
 */
#include "CommandsFixture.h"
#include "commands/frm_move_memo.h"

using namespace forms;

namespace {

const QString noMemo = QStringLiteral("(Il n'y a aucun mémo dans ce thème)");

class MovingAMemo : public CommandsFixture {};

} // namespace

// The first theme is selected although the memo belongs to the second, so OK without a choice
// would move it to Maison.
TEST_F(MovingAMemo, TheDialogListsEveryThemeOfTheMainWindowWithTheFirstSelected) {
    fillStore();
    start(1, 1);
    QStringList copied;
    QList<qint32> identifiers;
    // A value that no list reports, since an unselected one gives -1. If the handler did not run,
    // the check below fails.
    int selected = -2;
    onDialog<frm_move_memo>([&](frm_move_memo& dialog) {
        // Read before Cancel, which unloads the dialog.
        copied = entries(dialog.lst_themes);
        for (int i = 0; i < dialog.lst_themes->ListCount(); ++i)
            identifiers << dialog.lst_themes->ItemData(i);
        selected = dialog.lst_themes->ListIndex();
        click(dialog.cmd_cancel);
        EXPECT_FALSE(dialog.Loaded());
    });
    click(window->cmd_move_memo);

    EXPECT_EQ(copied, (QStringList{"Maison", "Travail", "Vide"}));
    QList<qint32> mainIdentifiers;
    for (int i = 0; i < window->lst_themes->ListCount(); ++i)
        mainIdentifiers << window->lst_themes->ItemData(i);
    // The identifiers must be copied along with the names, because the destination is stored by
    // identifier.
    EXPECT_EQ(identifiers, mainIdentifiers);
    EXPECT_EQ(identifiers, (QList<qint32>{1, 2, 3}));
    EXPECT_EQ(selected, 0) << "the first theme, whichever the memo's";
    // Cancelled: nothing moved, the same memo selected again.
    EXPECT_EQ(calls, QStringList{"sp_memo_getall"});
    // Cancelling keeps the position here, whereas cancelling the addition of a memo goes to the
    // last entry.
    EXPECT_EQ(window->lst_memos->ListIndex(), 1);
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("à renouveler "));
}

struct MoveCase {
    const char* name;
    // Theme, memo and destination are list indexes; the destination counts in the dialog's list,
    // which has the main window's order.
    int theme;
    int memo;
    int destination;
    QStringList memos;
    int position;
    QString shown;
    QString stored;
};

void PrintTo(const MoveCase& c, std::ostream* out) {
    *out << c.name;
}

class Moves : public CommandsFixture, public ::testing::WithParamInterface<MoveCase> {};

// The memo is taken out of the list before its old index is selected again. For lastOfThree that
// index is 2 and the entries left are 0 and 1, so the selection must fall back to 1.
TEST_P(Moves, TheMemoListReloadsAtTheMovedMemosPosition) {
    const MoveCase& c = GetParam();
    fillStore();
    start(c.theme, c.memo);
    onDialog<frm_move_memo>([&](frm_move_memo& dialog) {
        // Has to come before OK, which would otherwise use the first theme.
        dialog.lst_themes->setListIndex(c.destination);
        click(dialog.cmd_ok);
        EXPECT_FALSE(dialog.Loaded());
    });
    click(window->cmd_move_memo);

    EXPECT_EQ(calls, (QStringList{"sp_Memo_ChangeTheme", "sp_memo_getall"}));
    EXPECT_EQ(entries(window->lst_memos), c.memos);
    EXPECT_EQ(window->lst_memos->ListIndex(), c.position);
    EXPECT_EQ(window->txb_contenu->Text(), c.shown);
    // An index past the end must be handled quietly, not reported to the user.
    EXPECT_TRUE(errorBoxes().isEmpty());
    EXPECT_TRUE(contents().contains(c.stored)) << contents().toStdString();
}

// A moved memo goes to the end of its new theme, as Facture does after Congés. Moved into its own
// theme it keeps its place: Badge stays between Réunion and Congés, and the write and the reload
// still happen.
INSTANTIATE_TEST_SUITE_P(
    Positions, Moves,
    ::testing::Values(
        MoveCase{"firstToAnotherTheme",
                 1,
                 0,
                 0,
                 {"Badge", "Congés"},
                 0,
                 QStringLiteral("à renouveler "),
                 QStringLiteral("Maison[Clés=sous le pot |Facture=à payer |Réunion=lundi ] "
                                "Travail[Badge=à renouveler |Congés=en août ]")},
        MoveCase{"middleToAnotherTheme",
                 1,
                 1,
                 2,
                 {"Réunion", "Congés"},
                 1,
                 QStringLiteral("en août "),
                 QStringLiteral("Vide[Badge=à renouveler ]")},
        // The entry that was before it is now the last one.
        MoveCase{"lastOfThree",
                 1,
                 2,
                 2,
                 {"Réunion", "Badge"},
                 1,
                 QStringLiteral("à renouveler "),
                 QStringLiteral("Vide[Congés=en août ]")},
        MoveCase{"lastOfTwo",
                 0,
                 1,
                 1,
                 {"Clés"},
                 0,
                 QStringLiteral("sous le pot "),
                 QStringLiteral("Travail[Réunion=lundi |Badge=à renouveler |Congés=en août "
                                "|Facture=à payer ]")},
        // Its own theme: nothing changes, even for the last entry.
        MoveCase{"lastIntoItsOwnTheme",
                 1,
                 2,
                 1,
                 {"Réunion", "Badge", "Congés"},
                 2,
                 QStringLiteral("en août "),
                 QStringLiteral("Travail[Réunion=lundi |Badge=à renouveler |Congés=en août ]")},
        MoveCase{"middleIntoItsOwnTheme",
                 1,
                 1,
                 1,
                 {"Réunion", "Badge", "Congés"},
                 1,
                 QStringLiteral("à renouveler "),
                 QStringLiteral("Travail[Réunion=lundi |Badge=à renouveler |Congés=en août ]")}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

// The old index 0 exists after the move, but it now holds the placeholder. The window must disable
// the list and the move button instead of treating that entry as a memo.
TEST_F(MovingAMemo, MovingTheOnlyMemoLeavesThePlaceholder) {
    const qint32 seul = addTheme(QStringLiteral("Seul"));
    addTheme(QStringLiteral("Autre"));
    addMemo(seul, QStringLiteral("Unique"), QStringLiteral("tout seul "));
    start(0, 0);
    onDialog<frm_move_memo>([&](frm_move_memo& dialog) {
        dialog.lst_themes->setListIndex(1);
        click(dialog.cmd_ok);
    });
    click(window->cmd_move_memo);
    EXPECT_EQ(entries(window->lst_memos), QStringList{noMemo});
    EXPECT_FALSE(window->lst_memos->isEnabled());
    EXPECT_FALSE(window->cmd_move_memo->isEnabled());
    EXPECT_TRUE(errorBoxes().isEmpty());
    EXPECT_EQ(contents(), QStringLiteral("Seul[] Autre[Unique=tout seul ]"));
}

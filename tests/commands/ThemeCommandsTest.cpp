/*
 * Clicks the main window's add, rename and delete theme buttons and follows each through to the
 * store and back to the lists. A scripted responder answers the message and input boxes and keeps
 * what they asked, while handlers registered with onDialog fill in the add dialog. Tests compare
 * the exact sequence of store calls, the store's contents as one string, and the selection after
 * the reload. Handlers and answers must be in place before the click, because the click does not
 * return until the boxes are done.
 */
#include "CommandsFixture.h"
#include "commands/frm_add_theme.h"

using namespace forms;

namespace {

// What contents() gives for the filled store: each theme with its memos in brackets as title=text,
// separated by bars. The space before a bar or bracket belongs to the memo's text.
const QString filled = QStringLiteral("Maison[Clés=sous le pot |Facture=à payer ] "
                                      "Travail[Réunion=lundi |Badge=à renouveler |Congés=en août ] "
                                      "Vide[]");
// The lists show these sentences as an entry when they have nothing else, so an empty list is
// compared with one line, not none.
const QString noTheme = QStringLiteral("(Il n'y a aucun thème pour l'instant)");
const QString noMemo = QStringLiteral("(Il n'y a aucun mémo dans ce thème)");

// Sorted by name, so the expected list does not depend on the order in which the window created
// its buttons.
QStringList enabledButtons(const frm_main& window) {
    QStringList names;
    for (const CommandButton* button : window.findChildren<CommandButton*>()) {
        if (button->isEnabled())
            names << button->objectName();
    }
    names.sort();
    return names;
}

class ThemeCommands : public CommandsFixture {};

} // namespace

// Three themes exist before, so the former last position is 2. After the addition that is still
// Vide, with the new theme at 3, which is why the memo list shows its placeholder.
TEST_F(ThemeCommands, AddingStoresTheThemeWithItsMemoAndSelectsTheFormerLastPosition) {
    fillStore();
    start(0, 1);
    onDialog<frm_add_theme>([&](frm_add_theme& dialog) {
        type(dialog.txb_theme_title, QStringLiteral("Loisirs d'été"));
        type(dialog.txb_memo_title, QStringLiteral("Vélo"));
        type(dialog.txb_contenu, QStringLiteral("pneus\nchaîne"));
        click(dialog.cmd_ok);
        // The dialog closes by itself once the entries are accepted.
        EXPECT_FALSE(dialog.Loaded());
    });
    click(window->cmd_add_theme);

    // The theme is stored before its memo, with the themes read in between; the last two calls are
    // the reload of both lists.
    EXPECT_EQ(calls, (QStringList{"sp_Theme_Insert", "sp_Theme_GetAll", "sp_Memo_Insert",
                                  "sp_Theme_GetAll", "sp_memo_getall"}));
    // The typed text ends in "chaîne" and is stored with a space added, as the other memos' texts
    // are.
    EXPECT_EQ(contents(), filled + QStringLiteral(" Loisirs d'été[Vélo=pneus\nchaîne ]"));
    EXPECT_EQ(entries(window->lst_themes),
              (QStringList{"Maison", "Travail", "Vide", "Loisirs d'été"}));
    EXPECT_EQ(window->lst_themes->ListIndex(), 2);
    EXPECT_EQ(entries(window->lst_memos), QStringList{noMemo});
    EXPECT_TRUE(responder.messageBoxes().isEmpty());
}

// Without any theme there is no former last position, and the selection goes to the new theme at 0
// instead.
TEST_F(ThemeCommands, TheFirstThemeIsSelectedWithItsMemoShown) {
    start(-1, -1);
    ASSERT_EQ(entries(window->lst_themes), QStringList{noTheme});
    onDialog<frm_add_theme>([&](frm_add_theme& dialog) {
        // Blanks count as a name and a title: an entry is refused when it is empty, not when it is
        // made of spaces.
        type(dialog.txb_theme_title, QStringLiteral(" "));
        type(dialog.txb_memo_title, QStringLiteral("  "));
        click(dialog.cmd_ok);
    });
    click(window->cmd_add_theme);

    // A theme named with one space, a memo titled with two, and a text of one space although
    // nothing was typed in the text box.
    EXPECT_EQ(contents(), QStringLiteral(" [  = ]"));
    EXPECT_EQ(entries(window->lst_themes), QStringList{" "});
    EXPECT_EQ(window->lst_themes->ListIndex(), 0);
    EXPECT_EQ(entries(window->lst_memos), QStringList{"  "});
    EXPECT_EQ(window->lst_memos->ListIndex(), 0);
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral(" "));
    EXPECT_TRUE(window->cmd_del_memo->isEnabled());
}

TEST_F(ThemeCommands, AMissingNameOrTitleWarnsOnceAndStoresNothing) {
    struct Case {
        const char* theme;
        const char* title;
        QString prompt;
        QString boxTitle;
    };
    // With both missing, just the theme's name is asked for, so it is checked first; the title's
    // warning needs a name to be present.
    const Case cases[] = {
        {"", "", QStringLiteral("Vous devez entrer un nom pour le thème."),
         QStringLiteral("Nom du thème")},
        {"", "Vélo", QStringLiteral("Vous devez entrer un nom pour le thème."),
         QStringLiteral("Nom du thème")},
        {"Loisirs", "", QStringLiteral("Vous devez donner un titre au mémo."),
         QStringLiteral("Titre du mémo")},
    };
    fillStore();
    start(1, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt.toStdString() + " / " + c.theme + " / " + c.title);
        // Both records are emptied for each case, since the checks below expect exactly one box
        // and exactly the two reload calls.
        responder.requests.clear();
        calls.clear();
        onDialog<frm_add_theme>([&](frm_add_theme& dialog) {
            type(dialog.txb_theme_title, QString::fromUtf8(c.theme));
            type(dialog.txb_memo_title, QString::fromUtf8(c.title));
            type(dialog.txb_contenu, QStringLiteral("gardé"));
            click(dialog.cmd_ok);
            // After the warning the dialog stays open with what was typed, so the user can
            // complete it.
            EXPECT_TRUE(dialog.Loaded());
            EXPECT_EQ(dialog.txb_theme_title->Text(), QString::fromUtf8(c.theme));
            EXPECT_EQ(dialog.txb_memo_title->Text(), QString::fromUtf8(c.title));
            EXPECT_EQ(dialog.txb_contenu->Text(), QStringLiteral("gardé"));
            // Checked before cancelling, because the reload that follows the dialog adds calls of
            // its own.
            EXPECT_TRUE(calls.isEmpty());
            click(dialog.cmd_cancel);
        });
        click(window->cmd_add_theme);

        const auto boxes = responder.messageBoxes();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].prompt, c.prompt);
        EXPECT_EQ(boxes[0].title, c.boxTitle);
        EXPECT_EQ(boxes[0].buttons, 48);
        EXPECT_EQ(contents(), filled);
        // Cancelled: the theme list is still reloaded, at the former last position.
        EXPECT_EQ(calls, (QStringList{"sp_Theme_GetAll", "sp_memo_getall"}));
        // The test started on position 1, so the move to 2 comes from the reload and not from a
        // selection left alone.
        EXPECT_EQ(window->lst_themes->ListIndex(), 2);
    }
}

// Renaming is run three times on one window: cancelled, accepted, then opened again to see the new
// name in the prompt.
TEST_F(ThemeCommands, RenamingAsksForTheNameAndKeepsTheThemesPosition) {
    fillStore();
    start(1, 2);
    // A null answer stands for the Cancel button of the input box.
    responder.inputAnswers << QString();
    click(window->cmd_ren_theme);
    ASSERT_EQ(responder.requests.size(), 1);
    EXPECT_EQ(responder.requests[0].kind, RecordingResponder::Kind::InputBox);
    EXPECT_EQ(responder.requests[0].prompt,
              QStringLiteral("Entrez le nouveau nom pour 'Travail' :"));
    EXPECT_EQ(responder.requests[0].title, QStringLiteral("Renommer un thème"));
    EXPECT_EQ(responder.requests[0].defaultText, QString());
    EXPECT_TRUE(calls.isEmpty()) << "Annuler: no store call, no reload";
    // The third memo is still selected, which a reload would have lost: the accepted renaming
    // below puts the selection back on the first.
    EXPECT_EQ(window->lst_memos->ListIndex(), 2);

    responder.inputAnswers << QStringLiteral("Bureau <2>");
    click(window->cmd_ren_theme);
    EXPECT_EQ(calls, (QStringList{"sp_Theme_Rename", "sp_Theme_GetAll", "sp_memo_getall"}));
    EXPECT_EQ(entries(window->lst_themes), (QStringList{"Maison", "Bureau <2>", "Vide"}));
    EXPECT_EQ(window->lst_themes->ListIndex(), 1);
    EXPECT_EQ(window->lst_memos->ListIndex(), 0);
    // The replacement changes the string it is called on, so it works on a copy of the shared
    // constant. The angle brackets are stored as typed.
    EXPECT_EQ(contents(), QString(filled).replace("Travail[", "Bureau <2>["));

    // The prompt shows the name as the list does.
    click(window->cmd_ren_theme);
    EXPECT_EQ(responder.requests.last().prompt,
              QStringLiteral("Entrez le nouveau nom pour 'Bureau <2>' :"));
}

// The same deletion is refused and then confirmed, so the first half also proves that the question
// comes before any store call.
TEST_F(ThemeCommands, DeletingAsksForConfirmationAndRemovesTheMemosWithTheTheme) {
    fillStore();
    start(1, 1);
    responder.messageAnswers << vbNo;
    click(window->cmd_del_theme);
    ASSERT_EQ(responder.requests.size(), 1);
    EXPECT_EQ(responder.requests[0].prompt,
              QStringLiteral("Etes-vous sûr de vouloir supprimer le thème <Travail> et tous les "
                             "mémos qu'il contient ?"));
    EXPECT_EQ(responder.requests[0].title, QStringLiteral("Supprimer un thème"));
    EXPECT_EQ(responder.requests[0].buttons, 36);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(contents(), filled);

    responder.messageAnswers << vbYes;
    click(window->cmd_del_theme);
    // The memos go before their theme, and the reload comes after both.
    EXPECT_EQ(calls, (QStringList{"sp_Theme_DeleteMemos", "sp_Theme_Delete", "sp_Theme_GetAll",
                                  "sp_memo_getall"}));
    EXPECT_EQ(contents(), QStringLiteral("Maison[Clés=sous le pot |Facture=à payer ] Vide[]"));
    EXPECT_EQ(entries(window->lst_themes), (QStringList{"Maison", "Vide"}));
    // The deleted theme was at 1; the selection goes to the first theme and not to Vide, which has
    // taken its place.
    EXPECT_EQ(window->lst_themes->ListIndex(), 0);
    EXPECT_EQ(entries(window->lst_memos), (QStringList{"Clés", "Facture"}));
}

TEST_F(ThemeCommands, DeletingTheLastThemeLeavesBothPlaceholders) {
    const qint32 theme = addTheme(QStringLiteral("<Seul> d'abord"));
    addMemo(theme, QStringLiteral("Unique"), QStringLiteral("tout seul "));
    start(0, 0);
    // No answer is queued here, and the deletion still goes through: the responder's own answer to
    // this question is a yes.
    click(window->cmd_del_theme);
    // The prompt adds its brackets around a name that has some already, hence the doubled one; the
    // name is neither escaped nor shortened.
    EXPECT_EQ(responder.requests[0].prompt,
              QStringLiteral("Etes-vous sûr de vouloir supprimer le thème <<Seul> d'abord> et tous "
                             "les mémos qu'il contient ?"));
    EXPECT_EQ(contents(), QString());
    EXPECT_EQ(entries(window->lst_themes), QStringList{noTheme});
    EXPECT_EQ(entries(window->lst_memos), QStringList{noMemo});
    // Without a theme there is nothing to rename, delete or add a memo to, so those buttons must
    // be disabled.
    EXPECT_EQ(enabledButtons(*window), (QStringList{"cmd_add_theme", "cmd_masquer"}));
}

TEST_F(ThemeCommands, LongNamesAndTitlesAreStoredAsPastedBeyondALineEditorsUsualLimit) {
    fillStore();
    start(0, 0);
    // 40,000 characters each, beyond the 32,767 a line editor keeps by default.
    const QString theme = QString(39'999, QChar(0xe9)) + QLatin1Char('T');
    // 39,999 equal characters and a different last one: a cut anywhere would lose the final letter
    // and show in the comparison.
    const QString title = QString(39'999, QLatin1Char('m')) + QLatin1Char('M');
    // Sends the whole text as one key press, which a line editor inserts in a single step, instead
    // of 40,000 separate keys.
    const auto paste = [](forms::TextBox* box, const QString& text) {
        box->editor()->setFocus();
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
        QApplication::sendEvent(box->editor(), &press);
    };
    onDialog<frm_add_theme>([&](frm_add_theme& dialog) {
        paste(dialog.txb_theme_title, theme);
        paste(dialog.txb_memo_title, title);
        click(dialog.cmd_ok);
        EXPECT_FALSE(dialog.Loaded());
    });
    click(window->cmd_add_theme);
    EXPECT_TRUE(errorBoxes().isEmpty());
    // The text box was left empty, so the memo's text is the single space after the equals sign.
    EXPECT_EQ(contents(),
              filled + QLatin1Char(' ') + theme + QLatin1Char('[') + title + QStringLiteral("= ]"));
}

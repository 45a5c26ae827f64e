/*
 * Carries out the main window's commands: a dialog, an input box or a confirmation gathers what is
 * needed, a stored procedure changes the store, and the window is then told which position to
 * reload its list around. Handlers that act on the selected entry take its id from the list's item
 * data, not from its caption. The shared members of Memo hold the data source and the last
 * results, so each command that reaches the store replaces them. The search stores nothing: it
 * takes two ids from its dialog and turns them into selections in the theme list, then in the memo
 * list.
 */
#include "commands/CommandHandlers.h"

#include "commands/Transaction.h"
#include "commands/frm_add_memo.h"
#include "commands/frm_add_theme.h"
#include "commands/frm_move_memo.h"
#include "commands/frm_search_memo.h"
#include "forms/Dialogs.h"
#include "mainwindow/Erreur.h"
#include "mainwindow/Memo.h"
#include "mainwindow/frm_main.h"
#include "runtime/Conversions.h"

#include <QShortcut>

using forms::Form;

namespace {

// The position that the last entry of a list of `count` entries has, 0 for an
// empty list.
qint16 lastPosition(int count) {
    // A count of 4 gives 3; the test keeps an empty list from giving -1.
    return count != 0 ? qint16(count - 1) : qint16(0);
}

} // namespace

void CommandHandlers::attach(frm_main& window) {
    // Each lambda below copies this pointer, so the handlers hold the window itself and nothing
    // that ends when attach returns.
    frm_main* w = &window;
    window.cmd_add_memo->Click.connect([w] { cmd_add_memo_Click(*w); });
    window.cmd_ren_memo->Click.connect([w] { cmd_ren_memo_Click(*w); });
    window.cmd_del_memo->Click.connect([w] { cmd_del_memo_Click(*w); });
    window.cmd_move_memo->Click.connect([w] { cmd_move_memo_Click(*w); });
    window.cmd_add_theme->Click.connect([w] { cmd_add_theme_Click(*w); });
    window.cmd_ren_theme->Click.connect([w] { cmd_ren_theme_Click(*w); });
    window.cmd_del_theme->Click.connect([w] { cmd_del_theme_Click(*w); });
    // Wherever the keyboard is in the window, as its buttons' keys are.
    auto* search = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), &window);
    search->setContext(Qt::WindowShortcut);
    // The shortcut belongs to the window and is destroyed with it, but this event has no Qt
    // parent: the last connection below is what frees it.
    auto* searchEvent = new forms::Event;
    searchEvent->connect([w] { searchMemo(*w); });
    // With the shortcut as context object, the connection ends when the shortcut does, so the
    // lambda cannot run on a deleted event.
    QObject::connect(search, &QShortcut::activated, search,
                     [searchEvent] { searchEvent->raiseFromUser(); });
    QObject::connect(search, &QObject::destroyed, [searchEvent] { delete searchEvent; });
}

// The dialog stores the memo itself and reports nothing back, so the list is reloaded after a
// cancel too.
void CommandHandlers::cmd_add_memo_Click(frm_main& window) {
    {
        // The inner block destroys the dialog before the window's lists are reloaded.
        frm_add_memo dialog;
        dialog.Show(Form::vbModal);
    }
    // The count as it stood before the command: the list is not reloaded yet.
    window.Update_Memos(lastPosition(window.lst_memos->ListCount()));
}

void CommandHandlers::cmd_ren_memo_Click(frm_main& window) {
    const QString titre = window.lst_memos->List(window.lst_memos->ListIndex());
    const QString nom = forms::InputBox(QStringLiteral("Entrez le nouveau nom pour '") + titre +
                                            QStringLiteral("' :"),
                                        QStringLiteral("Renommer un mémo"), QString());
    // An empty answer ends the command before the store or the shared data source is touched.
    if (nom.isEmpty())
        return;
    const qint16 idMemo = vb::CInt(window.lst_memos->ItemData(window.lst_memos->ListIndex()));

    Memo::dsMemo = std::make_shared<clsDataSource>();
    Memo::dsMemo->setConnect(Memo::cnxMemo);
    vb::VariantArray parametres{nom, idMemo};
    // The name comes first and the id second, in the order the array was filled. Nothing is read
    // back here, so Memo::rsMemos keeps its earlier result, unlike in the delete handler.
    Memo::dsMemo->Ecrire(QStringLiteral("sp_Memo_Rename"), parametres);
    parametres.clear();
    // Passes position 0 whichever memo was renamed, where renaming a theme passes that theme's own
    // position.
    window.Update_Memos(qint16(0));
}

void CommandHandlers::cmd_del_memo_Click(frm_main& window) {
    const QString titre = window.lst_memos->List(window.lst_memos->ListIndex());
    // A refusal returns before anything changes, so the list needs no reload.
    if (!Confirmer(QStringLiteral("Etes-vous sûr de vouloir supprimer le mémo <") + titre +
                       QStringLiteral("> ?"),
                   QStringLiteral("Supprimer un mémo")))
        return;
    const qint16 idMemo = vb::CInt(window.lst_memos->ItemData(window.lst_memos->ListIndex()));

    Memo::dsMemo = std::make_shared<clsDataSource>();
    Memo::dsMemo->setConnect(Memo::cnxMemo);
    vb::VariantArray parametres{idMemo};
    Memo::rsMemos = Memo::dsMemo->Lire(QStringLiteral("sp_Memo_Delete"), parametres);
    parametres.clear();
    window.Update_Memos(qint16(0));
}

void CommandHandlers::cmd_move_memo_Click(frm_main& window) {
    // Declared outside the block because the answer has to outlive the dialog that gives it.
    bool memoLeftTheList;
    {
        frm_move_memo dialog;
        dialog.Show(Form::vbModal);
        // Meaningful only once the modal Show is over: the dialog's OK handler sets it, and it
        // stays false after a cancel.
        memoLeftTheList = dialog.memoLeftItsTheme();
    }
    // The position the memo had: the list is not reloaded yet.
    qint16 position = qint16(window.lst_memos->ListIndex());
    // Once the last entry has gone, the entry before it is the last one.
    if (memoLeftTheList && position > 0 && position == window.lst_memos->ListCount() - 1)
        --position;
    // With 5 memos, moving away the one at 4 gives 3, while moving away the one at 2 keeps 2,
    // where the following memo now stands. A lone memo's position stays 0.
    window.Update_Memos(position);
}

void CommandHandlers::cmd_add_theme_Click(frm_main& window) {
    {
        frm_add_theme dialog;
        dialog.Show(Form::vbModal);
    }
    // The count as it stood before the command: the list is not reloaded yet.
    window.Update_Themes(lastPosition(window.lst_themes->ListCount()));
}

void CommandHandlers::cmd_ren_theme_Click(frm_main& window) {
    const QString nom = window.lst_themes->List(window.lst_themes->ListIndex());
    const QString nouveauNom = forms::InputBox(QStringLiteral("Entrez le nouveau nom pour '") +
                                                   nom + QStringLiteral("' :"),
                                               QStringLiteral("Renommer un thème"), QString());
    if (nouveauNom.isEmpty())
        return;
    const qint16 idTheme = vb::CInt(window.lst_themes->ItemData(window.lst_themes->ListIndex()));

    Memo::dsMemo = std::make_shared<clsDataSource>();
    Memo::dsMemo->setConnect(Memo::cnxMemo);
    // The new name precedes the id, as when a memo is renamed.
    vb::VariantArray parametres{nouveauNom, idTheme};
    Memo::rsThemes = Memo::dsMemo->Lire(QStringLiteral("sp_Theme_Rename"), parametres);
    parametres.clear();
    // Still the renamed theme's position: the list is not reloaded yet.
    window.Update_Themes(qint16(window.lst_themes->ListIndex()));
}

void CommandHandlers::cmd_del_theme_Click(frm_main& window) {
    const QString nom = window.lst_themes->List(window.lst_themes->ListIndex());
    if (!Confirmer(QStringLiteral("Etes-vous sûr de vouloir supprimer le thème <") + nom +
                       QStringLiteral("> et tous les mémos qu'il contient ?"),
                   QStringLiteral("Supprimer un thème")))
        return;
    // Read before the transaction starts and captured by value, so both steps work on the same id.
    const qint16 idTheme = vb::CInt(window.lst_themes->ItemData(window.lst_themes->ListIndex()));

    // The memos and their theme go together, or neither does.
    Transaction::run(Memo::cnxMemo, [idTheme] {
        Memo::dsMemo = std::make_shared<clsDataSource>();
        Memo::dsMemo->setConnect(Memo::cnxMemo);
        vb::VariantArray parametres{idTheme};
        // The memos go before the theme, so that no step leaves a memo whose theme is already
        // gone.
        Memo::rsThemes = Memo::dsMemo->Lire(QStringLiteral("sp_Theme_DeleteMemos"), parametres);
        parametres.clear();

        Memo::dsMemo = std::make_shared<clsDataSource>();
        Memo::dsMemo->setConnect(Memo::cnxMemo);
        // The array was emptied after the first step, so the id has to be put in again.
        parametres = {idTheme};
        Memo::rsThemes = Memo::dsMemo->Lire(QStringLiteral("sp_Theme_Delete"), parametres);
        parametres.clear();
    });
    // Reached only when the transaction was committed: Transaction::run passes any error on to the
    // caller, which skips this reload.
    window.Update_Themes(qint16(0));
}

void CommandHandlers::searchMemo(frm_main& window) {
    qint32 idTheme = 0;
    qint32 idMemo = 0;
    {
        frm_search_memo dialog;
        dialog.Show(Form::vbModal);
        // Without a chosen memo the window's selection stays as it is; returning from inside the
        // block still destroys the dialog.
        if (!dialog.Chosen())
            return;
        idTheme = dialog.ChosenTheme();
        idMemo = dialog.ChosenMemo();
    }
    showFound(window, idTheme, idMemo);
}

// The theme must be selected first, because the memo list is searched as it stands after that
// selection. Ids are compared instead of captions, so two entries with the same name are not
// confused.
void CommandHandlers::showFound(frm_main& window, qint32 idTheme, qint32 idMemo) {
    // -1 stands for not found; the loop stops at the first match, and a theme that is no longer
    // listed leaves the selection untouched.
    int theme = -1;
    for (int i = 0; i < window.lst_themes->ListCount() && theme < 0; ++i)
        if (window.lst_themes->ItemData(i) == idTheme)
            theme = i;
    if (theme < 0)
        return;
    window.lst_themes->setListIndex(theme);
    // An edit that could not be saved keeps the list where it was.
    if (window.lst_themes->ListIndex() != theme)
        return;
    // If the memo is not in the list, the loop ends without selecting one and the theme stays
    // selected.
    for (int i = 0; i < window.lst_memos->ListCount(); ++i) {
        if (window.lst_memos->ItemData(i) == idMemo) {
            window.lst_memos->setListIndex(i);
            return;
        }
    }
}

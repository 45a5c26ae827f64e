/*
 * Creates a theme together with its first memo. OK checks both names, then runs three steps in one
 * transaction on the shared connection: insert the theme, read the themes back to learn the new
 * id, and insert the memo under that id. The dialog closes only after the commit, and its caller
 * then reloads the theme list. Cancel closes it with nothing stored.
 */
#include "commands/frm_add_theme.h"

#include "commands/DialogControls.h"
#include "commands/Transaction.h"
#include "forms/Dialogs.h"
#include "mainwindow/Memo.h"
#include "pictures/Pictures.h"
#include "runtime/Conversions.h"

frm_add_theme::frm_add_theme(QWidget* parent) : forms::Form(parent) {
    setObjectName(QStringLiteral("frm_add_theme"));
    setCaption(QStringLiteral("Ajouter un thème"));
    setBorderStyle(vbFixedDialog);
    setControlBox(false);
    setShowInTaskbar(false);
    setStartUpPosition(vbStartUpOwner);
    setWindowIcon(Pictures::windowIcon());
    setClientSize(4350, 5970);
    DialogControls::dress(*this);

    lbl_theme_title = DialogControls::label(*this, "lbl_theme_title",
                                            QStringLiteral("Entrez le nom du nouveau thème :"), 120,
                                            120, 4095, 255);
    txb_theme_title = DialogControls::textBox(*this, "txb_theme_title", false, 120, 480, 4095, 285);
    lbl_transition = DialogControls::label(
        *this, "lbl_transition",
        QStringLiteral("Pour créer un nouveau thème, vous devez créer un nouveau mémo."), 120, 960,
        4095, 375);
    lbl_memo_title = DialogControls::label(*this, "lbl_memo_title",
                                           QStringLiteral("Entrez le titre du nouveau mémo :"), 120,
                                           1560, 4095, 255);
    txb_memo_title = DialogControls::textBox(*this, "txb_memo_title", false, 120, 1800, 4095, 285);
    lbl_contenu = DialogControls::label(
        *this, "lbl_contenu", QStringLiteral("Entrez le contenu du mémo :"), 120, 2280, 4095, 255);
    txb_contenu = DialogControls::textBox(*this, "txb_contenu", true, 120, 2520, 4095, 1965);
    lbl_theme_title->nameControl(txb_theme_title);
    lbl_memo_title->nameControl(txb_memo_title);
    lbl_contenu->nameControl(txb_contenu);
    lbl_info =
        DialogControls::label(*this, "lbl_info", DialogControls::note(), 240, 4560, 3855, 855);
    cmd_ok = DialogControls::button(*this, "cmd_ok", QStringLiteral("OK"), 960, 5520, 1215, 375);
    cmd_cancel = DialogControls::button(*this, "cmd_cancel", QStringLiteral("Annuler"), 2250, 5520,
                                        1215, 375);
    // Enter in a box never confirms: the content box takes it as a new line.
    cmd_cancel->setCancel(true);
    DialogControls::setTabOrder({txb_theme_title, txb_memo_title, txb_contenu, cmd_ok, cmd_cancel});

    cmd_ok->Click.connect([this] { cmd_ok_Click(); });
    cmd_cancel->Click.connect([this] { cmd_cancel_Click(); });
}

// The texts are copied from the boxes before the checks, so the checks and the transaction see the
// same values.
void frm_add_theme::cmd_ok_Click() {
    const QString theme = txb_theme_title->Text();
    const QString titre = txb_memo_title->Text();
    // As in the dialog that adds a lone memo, the space keeps the stored content from being empty.
    const QString contenu = txb_contenu->Text() + QStringLiteral(" ");
    // The theme's name is checked first: with both names empty, only the message about the theme
    // appears. Both checks come before the transaction, so no message box is shown while one is
    // open.
    if (theme.isEmpty()) {
        forms::MsgBox(QStringLiteral("Vous devez entrer un nom pour le thème."),
                      forms::vbExclamation, QStringLiteral("Nom du thème"));
        return;
    }
    if (titre.isEmpty()) {
        forms::MsgBox(QStringLiteral("Vous devez donner un titre au mémo."), forms::vbExclamation,
                      QStringLiteral("Titre du mémo"));
        // The dialog stays open with its entries, so only the missing title has to be typed.
        return;
    }

    // A theme without its memo is never left behind.
    Transaction::run(Memo::cnxMemo, [&] {
        // The lambda uses the local texts by reference, which holds because Transaction::run calls
        // it before returning.
        Memo::dsMemo = std::make_shared<clsDataSource>();
        Memo::dsMemo->setConnect(Memo::cnxMemo);
        vb::VariantArray parametres{theme};
        Memo::rsThemes = Memo::dsMemo->Lire(QStringLiteral("sp_Theme_Insert"), parametres);
        parametres.clear();

        Memo::dsMemo = std::make_shared<clsDataSource>();
        Memo::dsMemo->setConnect(Memo::cnxMemo);
        // The array was just cleared, so this call passes no parameters. It runs on the same
        // connection as the insertion, inside the same transaction, and so can see the theme that
        // is not committed yet.
        Memo::rsThemes = Memo::dsMemo->Lire(QStringLiteral("sp_Theme_GetAll"), parametres);

        // The theme just inserted is the last one.
        Memo::rsThemes->MoveLast();
        // The id is taken from the first field of the row, by position and not by name, so it
        // depends on the order of the columns that sp_Theme_GetAll returns.
        const qint16 idTheme = vb::CInt(Memo::rsThemes->Fields().Item(0).Value());

        Memo::dsMemo = std::make_shared<clsDataSource>();
        Memo::dsMemo->setConnect(Memo::cnxMemo);
        // The order is theme id, title, content, the same as the other add dialog gives to
        // sp_Memo_Insert.
        parametres = {idTheme, titre, contenu};
        Memo::rsMemos = Memo::dsMemo->Lire(QStringLiteral("sp_Memo_Insert"), parametres);
        parametres.clear();
    });
    // An error in any step or in the commit leaves the method before this line, so closing from OK
    // means that both the theme and the memo were stored.
    unload();
}

void frm_add_theme::cmd_cancel_Click() {
    unload();
}

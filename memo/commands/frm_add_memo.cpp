/*
 * Lets the user enter a memo and inserts it under the theme selected in the main window. The
 * constructor lays out the controls and connects the buttons; OK checks the title, stores the memo
 * and closes, while Cancel only closes. The dialog does not touch the main window's lists: its
 * caller reloads them once it is gone.
 */
#include "commands/frm_add_memo.h"

#include "commands/DialogControls.h"
#include "forms/Dialogs.h"
#include "mainwindow/Memo.h"
#include "mainwindow/frm_main.h"
#include "pictures/Pictures.h"
#include "runtime/Conversions.h"
#include "runtime/Error.h"

frm_add_memo::frm_add_memo(QWidget* parent) : forms::Form(parent) {
    setObjectName(QStringLiteral("frm_add_memo"));
    setCaption(QStringLiteral("Ajouter un mémo"));
    setBorderStyle(vbFixedDialog);
    setControlBox(false);
    setShowInTaskbar(false);
    setStartUpPosition(vbStartUpOwner);
    setWindowIcon(Pictures::windowIcon());
    setClientSize(4395, 4665);
    DialogControls::dress(*this);

    lbl_titre = DialogControls::label(
        *this, "lbl_titre", QStringLiteral("Entrez le titre du mémo :"), 150, 240, 4095, 255);
    txb_title = DialogControls::textBox(*this, "txb_title", false, 150, 480, 4095, 285);
    lbl_contenu = DialogControls::label(
        *this, "lbl_contenu", QStringLiteral("Entrez le contenu du mémo :"), 150, 960, 4095, 255);
    txb_contenu = DialogControls::textBox(*this, "txb_contenu", true, 150, 1200, 4095, 1935);
    lbl_titre->nameControl(txb_title);
    lbl_contenu->nameControl(txb_contenu);
    Label1 = DialogControls::label(*this, "Label1", DialogControls::note(), 240, 3240, 3975, 855);
    cmd_ok = DialogControls::button(*this, "cmd_ok", QStringLiteral("OK"), 930, 4200, 1215, 375);
    cmd_cancel = DialogControls::button(*this, "cmd_cancel", QStringLiteral("Annuler"), 2250, 4200,
                                        1215, 375);
    // Enter in a box never confirms: the content box takes it as a new line.
    cmd_cancel->setCancel(true);
    DialogControls::setTabOrder({txb_title, txb_contenu, cmd_ok, cmd_cancel});

    cmd_ok->Click.connect([this] { cmd_ok_Click(); });
    cmd_cancel->Click.connect([this] { cmd_cancel_Click(); });
}

// Needs a current main window, since the theme's id comes from that window's list; without one it
// throws before reading anything.
void frm_add_memo::cmd_ok_Click() {
    frm_main* main = frm_main::current();
    if (!main)
        throw vb::Error::runtime(vb::errObjectVariableNotSet);
    const qint16 idTheme = vb::CInt(main->lst_themes->ItemData(main->lst_themes->ListIndex()));
    const QString titre = txb_title->Text();
    // The added space means the stored content is never an empty string, even when the box was
    // left blank.
    const QString contenu = txb_contenu->Text() + QStringLiteral(" ");
    if (titre.isEmpty()) {
        forms::MsgBox(QStringLiteral("Vous devez entrer un titre pour votre mémo."),
                      forms::vbExclamation, QStringLiteral("Titre du mémo"));
        // Returns without unloading, so the dialog stays open with the content already typed.
        return;
    }

    Memo::dsMemo = std::make_shared<clsDataSource>();
    Memo::dsMemo->setConnect(Memo::cnxMemo);
    vb::VariantArray parametres{idTheme, titre, contenu};
    Memo::rsMemos = Memo::dsMemo->Lire(QStringLiteral("sp_Memo_Insert"), parametres);
    parametres.clear();
    // Comes last: if the insertion throws, this line is not reached and the dialog is not closed
    // as though the memo had been stored.
    unload();
}

void frm_add_memo::cmd_cancel_Click() {
    unload();
}

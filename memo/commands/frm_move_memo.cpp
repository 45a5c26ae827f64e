#include "commands/frm_move_memo.h"

#include "commands/DialogControls.h"
#include "mainwindow/Memo.h"
#include "mainwindow/frm_main.h"
#include "runtime/Conversions.h"
#include "runtime/Error.h"

namespace {

frm_main& mainWindow() {
    frm_main* window = frm_main::current();
    if (!window)
        throw vb::Error::runtime(vb::errObjectVariableNotSet);
    return *window;
}

} // namespace

frm_move_memo::frm_move_memo(QWidget* parent) : forms::Form(parent) {
    setObjectName(QStringLiteral("frm_move_memo"));
    setCaption(QStringLiteral("Déplacer un mémo"));
    // Nothing in it moves or grows with its size: it is a fixed dialog like
    // the two others.
    setBorderStyle(vbFixedDialog);
    setControlBox(false);
    setShowInTaskbar(true);
    setStartUpPosition(vbStartUpOwner);
    // Wide enough for a window manager to show the whole caption beside its
    // own buttons (at 3060 twips, openbox's title bar cut it to "Déplac…mémo");
    // the controls keep their places, centred.
    setClientSize(3060 + 2 * widened, 4065);
    DialogControls::dress(*this);

    lbl_info = DialogControls::label(
        *this, "lbl_info",
        QStringLiteral("Sélectionnez le thème de destination dans la liste suivante :"),
        120 + widened, 120, 2775, 375);
    lst_themes = DialogControls::listBox(*this, "lst_themes", 600 + widened, 600, 1815, 2400);
    lbl_info->nameControl(lst_themes);
    cmd_ok = DialogControls::button(*this, "cmd_ok", QStringLiteral("Ok"), 840 + widened, 3120,
                                    1335, 375);
    cmd_cancel = DialogControls::button(*this, "cmd_cancel", QStringLiteral("Annuler"),
                                        840 + widened, 3600, 1335, 375);
    // Enter in the list closes without moving anything; only cmd_ok moves.
    cmd_cancel->setDefault(true);
    cmd_cancel->setCancel(true);
    DialogControls::setTabOrder({lst_themes, cmd_ok, cmd_cancel});

    Load.connect([this] { Form_Load(); });
    cmd_ok->Click.connect([this] { cmd_ok_Click(); });
    cmd_cancel->Click.connect([this] { cmd_cancel_Click(); });
}

void frm_move_memo::Form_Load() {
    const forms::ListBox* themes = mainWindow().lst_themes;
    for (qint16 i = 0; i <= themes->ListCount() - 1; ++i)
        lst_themes->AddItem(themes->List(i));
    for (qint16 i = 0; i <= themes->ListCount() - 1; ++i)
        lst_themes->setItemData(i, themes->ItemData(i));
    lst_themes->setListIndex(0);
}

void frm_move_memo::cmd_ok_Click() {
    frm_main& main = mainWindow();
    const qint16 idMemo = vb::CInt(main.lst_memos->ItemData(main.lst_memos->ListIndex()));
    const qint16 idTheme = vb::CInt(lst_themes->ItemData(lst_themes->ListIndex()));

    Memo::dsMemo = std::make_shared<clsDataSource>();
    Memo::dsMemo->setConnect(Memo::cnxMemo);
    vb::VariantArray parametres{idTheme, idMemo};
    Memo::rsMemos = Memo::dsMemo->Lire(QStringLiteral("sp_Memo_ChangeTheme"), parametres);
    parametres.clear();

    const int shownTheme = main.lst_themes->ListIndex();
    leftItsTheme = shownTheme < 0 || main.lst_themes->ItemData(shownTheme) != idTheme;
    unload();
}

void frm_move_memo::cmd_cancel_Click() {
    unload();
}

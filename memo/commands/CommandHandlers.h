#pragma once

#include <QtGlobal>

class frm_main;

// The handlers of the main window's seven command buttons: adding, renaming,
// deleting and moving memos, adding, renaming and deleting themes; and the
// search, on Ctrl+F. They live above the main window, which knows nothing of
// them.
class CommandHandlers {
public:
    // Connects the handlers to the Click events of the window's buttons. They
    // keep the window by reference, which is safe: they go with its buttons.
    static void attach(frm_main& window);

private:
    static void cmd_add_memo_Click(frm_main& window);
    static void cmd_ren_memo_Click(frm_main& window);
    static void cmd_del_memo_Click(frm_main& window);
    static void cmd_move_memo_Click(frm_main& window);
    static void cmd_add_theme_Click(frm_main& window);
    static void cmd_ren_theme_Click(frm_main& window);
    static void cmd_del_theme_Click(frm_main& window);
    static void searchMemo(frm_main& window);
    // Selects the memo in the window as clicks on its theme, then on it, do.
    static void showFound(frm_main& window, qint32 idTheme, qint32 idMemo);
};

#pragma once

#include "forms/CommandButton.h"
#include "forms/Form.h"
#include "forms/Label.h"
#include "forms/ListBox.h"

// Moves the memo selected in the main window to the theme chosen in a copy of
// the main window's theme list.
class frm_move_memo : public forms::Form {
    Q_OBJECT
public:
    explicit frm_move_memo(QWidget* parent = nullptr);

    // The memo was moved to a theme other than the one whose list shows it, so
    // that list has lost it.
    bool memoLeftItsTheme() const { return leftItsTheme; }

    forms::Label* lbl_info;
    forms::ListBox* lst_themes;
    forms::CommandButton* cmd_ok;
    forms::CommandButton* cmd_cancel;

private:
    // Twips added on each side of the designed dialog.
    static constexpr int widened = 270;

    void Form_Load();
    void cmd_ok_Click();
    void cmd_cancel_Click();

    bool leftItsTheme = false;
};

#pragma once

#include "forms/CommandButton.h"
#include "forms/Form.h"
#include "forms/Label.h"
#include "forms/TextBox.h"

// Asks for the name of a new theme and for the title and content of its first
// memo, and stores both: a theme is never created empty.
class frm_add_theme : public forms::Form {
    Q_OBJECT
public:
    explicit frm_add_theme(QWidget* parent = nullptr);

    forms::Label* lbl_theme_title;
    forms::TextBox* txb_theme_title;
    forms::Label* lbl_transition;
    forms::Label* lbl_memo_title;
    forms::TextBox* txb_memo_title;
    forms::Label* lbl_contenu;
    forms::TextBox* txb_contenu;
    forms::Label* lbl_info;
    forms::CommandButton* cmd_ok;
    forms::CommandButton* cmd_cancel;

private:
    void cmd_ok_Click();
    void cmd_cancel_Click();
};

#pragma once

#include "forms/CommandButton.h"
#include "forms/Form.h"
#include "forms/Label.h"
#include "forms/TextBox.h"

// Asks for the title and the content of a new memo of the theme selected in
// the main window, and stores it.
class frm_add_memo : public forms::Form {
    Q_OBJECT
public:
    explicit frm_add_memo(QWidget* parent = nullptr);

    forms::Label* lbl_titre;
    forms::TextBox* txb_title;
    forms::Label* lbl_contenu;
    forms::TextBox* txb_contenu;
    forms::Label* Label1;
    forms::CommandButton* cmd_ok;
    forms::CommandButton* cmd_cancel;

private:
    void cmd_ok_Click();
    void cmd_cancel_Click();
};

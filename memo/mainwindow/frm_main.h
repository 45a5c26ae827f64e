#pragma once

#include "forms/CommandButton.h"
#include "forms/ComponentControl.h"
#include "forms/Form.h"
#include "forms/Frame.h"
#include "forms/Label.h"
#include "forms/ListBox.h"
#include "forms/PictureBox.h"
#include "forms/TextBox.h"
#include "runtime/Variant.h"

#include <memory>

namespace ado {
class Recordset;
}

// The main window: the theme list, the memo list of the selected theme and the
// selected memo's content and dates, with the commands around them.
class frm_main : public forms::Form {
    Q_OBJECT
public:
    explicit frm_main(QWidget* parent = nullptr);
    ~frm_main() override;

    // The main window while it exists, for the dialogs that read its lists.
    static frm_main* current();

    // Refills the theme list and selects IndexTheme (a 16-bit position, or a
    // text holding one). Errors go to the caller.
    void Update_Themes(const vb::Variant& IndexTheme);
    // Refills the memo list of the selected theme and selects the position.
    // Reports its own errors. Public for the command handlers, which live in
    // a library of their own.
    void Update_Memos(const vb::Variant& Position);
    // Reads both lists again, as another program changed the store, and
    // selects the same theme and memo again where they still are. Nothing
    // while an edit is being typed: it would be replaced.
    void refreshKeepingSelection();
    // The memo whose content the user is typing and has not saved yet, 0
    // for none.
    qint32 memoBeingEdited() const;

    // Shows the window with the focus, as a click on the tray icon that shows
    // it does; a window already shown is raised and given the focus. A window
    // that is not up, or on its way out, is left as it is.
    void bringForward();
    // Shows or hides the window as a click on the tray icon does, once the
    // window is up and until it is on its way out.
    void toggle();

    // Before load(): the presentation puts the tray icon up and keeps the
    // window hidden; its first show slides it in.
    void setStartHidden(bool hidden) { startHidden = hidden; }
    // The load handler went through the presentation (the window shown, or
    // kept hidden for its first show).
    bool Presented() const { return presented; }

    // The tray icon, a control loaded through the class registry.
    forms::ComponentControl* Icone;
    forms::PictureBox* Picture1;
    forms::CommandButton* cmd_masquer;
    forms::Frame* fra_theme;
    forms::CommandButton* cmd_add_theme;
    forms::CommandButton* cmd_ren_theme;
    forms::CommandButton* cmd_del_theme;
    forms::ListBox* lst_themes;
    forms::Frame* fra_memo;
    forms::CommandButton* cmd_add_memo;
    forms::CommandButton* cmd_move_memo;
    forms::CommandButton* cmd_ren_memo;
    forms::CommandButton* cmd_del_memo;
    forms::ListBox* lst_memos;
    forms::Frame* fra_contenu;
    forms::Label* lbl_memo_creation;
    forms::Label* lbl_memo_date_creation;
    forms::Label* lbl_memo_modif;
    forms::Label* lbl_memo_date_modif;
    forms::TextBox* txb_contenu;
    forms::Label* lbl_copyright;

    // The greeting of a first launch.
    static QString welcomeText();

    // Writes what the user typed into the content box and the store does not
    // hold yet, as leaving the box does; a failure goes to the error box.
    void savePendingEdit();

    // The load handler got as far as taking the remembered positions from the
    // settings (whether or not it went on to present the window).
    bool PositionsRead() const { return positionsRead; }

private:
    void Form_Load();
    void Form_Unload();
    void lst_themes_Click();
    void lst_memos_Click();
    void cmd_masquer_Click();
    void Icone_Click();
    void txb_contenu_Change();
    void txb_contenu_LostFocus();
    // Writes the box's text, with its space, to the memo the edit belongs to.
    void writeContent();
    // Before a list moves on from the memo that holds an edit not yet
    // written (a save that failed): writes it, or reports why it cannot and
    // puts the list back. True when the list's Click goes on as usual.
    bool saveBeforeLeaving(forms::ListBox* list);
    // What a list holds to choose from: themes, with the memos of the chosen
    // one, or memos alone. With nothing, the lists say so, the content box
    // is emptied and every control that needs the choice is disabled; with
    // something, those controls are enabled again.
    enum class Choice { Theme, Memo };
    void showChoices(Choice choice, bool any);
    // The window's slides: in from the left edge at the end of the load
    // handler, out to the right at the end of the unload handler; each step
    // waits for the clock in a busy loop.
    void present();
    void slideIn();
    void slideOut();
    static void waitOneStep();
    static constexpr float slideStep = 500;
    static constexpr float minimumWait = 0.001f;

    forms::CommandButton* makeButton(QWidget* container, const char* name, const QString& caption,
                                     const QPixmap& picture, const QString& tag, double left,
                                     double top, double width, double height);
    forms::Label* makeLabel(QWidget* container, const char* name, const QString& caption,
                            double left, double top, double width, double height);
    forms::Frame* makeFrame(const char* name, const QString& caption, double left, double top,
                            double width, double height);
    forms::ListBox* makeList(QWidget* container, const char* name);

    bool positionsRead = false;
    bool startHidden = false;
    bool presented = false;
    // Presented hidden, and never shown since: the next show slides it in.
    bool slideInPending = false;
    // A list being put back on the memo being edited: its Click shows nothing.
    bool puttingBack = false;
    // The list refresh that follows a save: the edit is in the store.
    bool savedJustNow = false;
    // The theme whose memos the memo list shows.
    qint32 themeShown = 0;

    // The store's version now, or empty when it cannot be read.
    static QString storeVersion();
    // After a save that changed nothing but its memo, the records of the
    // memo list with that memo read again alone; null when the whole list
    // must be read again.
    std::shared_ptr<ado::Recordset> memosAfterSave(qint32 theme);
    // The memo list's records as last read, with the store's version then.
    std::shared_ptr<ado::Recordset> memosRead;
    QString memosReadAt;
    qint32 memosReadTheme = 0;
    // The last content written: the store's versions around it, the memo.
    struct LastSave {
        QString before;
        QString after;
        qint32 idMemo = 0;
    };
    LastSave lastSave;
};

/*
 * Checks the program's four dialogs against tables of their settings, controls and tab order, then
 * checks what the Enter key does in three of them. The parameterised tests take one table each and
 * open the dialog the way a user does, through a button of the main window or Ctrl+F. A dialog is
 * modal, so the checks are queued on the responder before the click and run while the command is
 * still waiting. Query names recorded by the fixture, and for moves the stored contents, show
 * whether a command went through.
 */
#include "CommandsFixture.h"
#include "forms/Label.h"
#include "forms/ListBox.h"
#include "forms/TextBox.h"
#include "forms/Twips.h"

using namespace forms;

namespace {

// Background expected of the forms, labels and buttons; text boxes and lists are expected in
// blanc, and texts in noir.
const QColor gris(236, 233, 216);
const QColor blanc(255, 255, 255);
const QColor noir(0, 0, 0);

// Shared by the tables of the two add dialogs. It has to stay above them, because objects in one
// source file are initialised in the order of their definitions.
const QString note = QStringLiteral(
    "Note : Vous pourrez ensuite modifier le contenu de ce mémo en le sélectionnant dans la liste "
    "des mémos, puis modifiez son contenu directement dans la case où il s'affiche. Il sera "
    "automatiquement sauvegardé.");

// Selects the checks that the Controls test makes. The four button kinds spell out the
// combinations of two independent flags, Default (Enter) and Cancel (Escape).
enum class Kind {
    Label,
    SingleLine,
    MultiLine,
    List,
    Button,
    DefaultButton,
    DefaultCancelButton,
    CancelButton
};

// One expected child of a form. Positions and sizes are in units of a fifteenth of a pixel,
// relative to the form. The caption is compared for labels and buttons only, so text boxes and
// lists leave it empty.
struct Control {
    const char* name;
    Kind kind;
    QString caption;
    int left, top, width, height;
};

// The expected state of one dialog, and the parameter of the CommandDialog tests.
struct DialogCase {
    const char* name;
    // The command that opens it; none for the dialog opened by Ctrl+F.
    CommandButton* frm_main::*button;
    QString caption;
    int borderStyle;
    bool showInTaskbar;
    bool ownIcon;
    // In the same units as the controls, and compared with the form's size without its frame.
    int clientWidth, clientHeight;
    QList<Control> controls;
    // The control focused on opening, then the one reached by each Tab. The last entry repeats the
    // first, to show that the focus comes round again.
    QStringList tabOrder;
};

// Found by GoogleTest because it stands in the same namespace as the type; a failure then shows
// the dialog's name instead of a dump of bytes.
void PrintTo(const DialogCase& c, std::ostream* out) {
    *out << c.name;
}

// Neither button is a default one, which is why Enter in a box confirms nothing here.
const DialogCase addMemo{
    "frm_add_memo",
    &frm_main::cmd_add_memo,
    QStringLiteral("Ajouter un mémo"),
    Form::vbFixedDialog,
    false,
    true,
    4395,
    4665,
    {
        {"lbl_titre", Kind::Label, QStringLiteral("Entrez le titre du mémo :"), 150, 240, 4095,
         255},
        {"txb_title", Kind::SingleLine, QString(), 150, 480, 4095, 285},
        {"lbl_contenu", Kind::Label, QStringLiteral("Entrez le contenu du mémo :"), 150, 960, 4095,
         255},
        {"txb_contenu", Kind::MultiLine, QString(), 150, 1200, 4095, 1935},
        {"Label1", Kind::Label, note, 240, 3240, 3975, 855},
        {"cmd_ok", Kind::Button, QStringLiteral("OK"), 930, 4200, 1215, 375},
        {"cmd_cancel", Kind::CancelButton, QStringLiteral("Annuler"), 2250, 4200, 1215, 375},
    },
    {"txb_title", "txb_contenu", "cmd_ok", "cmd_cancel", "txb_title"},
};

const DialogCase addTheme{
    "frm_add_theme",
    &frm_main::cmd_add_theme,
    QStringLiteral("Ajouter un thème"),
    Form::vbFixedDialog,
    false,
    true,
    4350,
    5970,
    {
        {"lbl_theme_title", Kind::Label, QStringLiteral("Entrez le nom du nouveau thème :"), 120,
         120, 4095, 255},
        {"txb_theme_title", Kind::SingleLine, QString(), 120, 480, 4095, 285},
        {"lbl_transition", Kind::Label,
         QStringLiteral("Pour créer un nouveau thème, vous devez créer un nouveau mémo."), 120, 960,
         4095, 375},
        {"lbl_memo_title", Kind::Label, QStringLiteral("Entrez le titre du nouveau mémo :"), 120,
         1560, 4095, 255},
        {"txb_memo_title", Kind::SingleLine, QString(), 120, 1800, 4095, 285},
        {"lbl_contenu", Kind::Label, QStringLiteral("Entrez le contenu du mémo :"), 120, 2280, 4095,
         255},
        {"txb_contenu", Kind::MultiLine, QString(), 120, 2520, 4095, 1965},
        {"lbl_info", Kind::Label, note, 240, 4560, 3855, 855},
        {"cmd_ok", Kind::Button, QStringLiteral("OK"), 960, 5520, 1215, 375},
        {"cmd_cancel", Kind::CancelButton, QStringLiteral("Annuler"), 2250, 5520, 1215, 375},
    },
    {"txb_theme_title", "txb_memo_title", "txb_contenu", "cmd_ok", "cmd_cancel", "txb_theme_title"},
};

// Annuler is both the default and the cancel button, so Enter pressed in the list closes the
// dialog without a move. Of the four dialogs, this one alone is expected in the taskbar and
// without an icon of its own.
const DialogCase moveMemo{
    "frm_move_memo",
    &frm_main::cmd_move_memo,
    QStringLiteral("Déplacer un mémo"),
    Form::vbFixedDialog,
    true,
    false,
    3600,
    4065,
    {
        {"lbl_info", Kind::Label,
         QStringLiteral("Sélectionnez le thème de destination dans la liste suivante :"), 390, 120,
         2775, 375},
        {"lst_themes", Kind::List, QString(), 870, 600, 1815, 2400},
        {"cmd_ok", Kind::Button, QStringLiteral("Ok"), 1110, 3120, 1335, 375},
        {"cmd_cancel", Kind::DefaultCancelButton, QStringLiteral("Annuler"), 1110, 3600, 1335, 375},
    },
    {"lst_themes", "cmd_ok", "cmd_cancel", "lst_themes"},
};

// The null button makes whileShown use Ctrl+F. Enter and Escape belong to different buttons here:
// Afficher is the default, Fermer the cancel button.
const DialogCase searchMemo{
    "frm_search_memo",
    nullptr,
    QStringLiteral("Rechercher un mémo"),
    Form::vbFixedDialog,
    false,
    true,
    7200,
    4920,
    {
        {"txb_recherche", Kind::SingleLine, QString(), 120, 120, 6960, 285},
        {"lst_resultats", Kind::List, QString(), 120, 525, 6960, 3765},
        {"cmd_afficher", Kind::DefaultButton, QStringLiteral("Afficher"), 4530, 4425, 1215, 375},
        {"cmd_fermer", Kind::CancelButton, QStringLiteral("Fermer"), 5865, 4425, 1215, 375},
    },
    {"txb_recherche", "lst_resultats", "cmd_afficher", "cmd_fermer", "txb_recherche"},
};

QColor colour(const QWidget* widget, QPalette::ColorRole role) {
    return widget->palette().color(role);
}

// The control that has the focus, by the name of the box an editor belongs to.
QString focusedControl() {
    QWidget* focused = QApplication::focusWidget();
    // A readable entry instead of a null pointer, so that a lost focus shows up in the comparison
    // of visited controls.
    if (!focused)
        return QStringLiteral("(none)");
    // The keyboard focus of a text box sits in its inner editor, so the name that the tables know
    // is the parent's.
    if (qobject_cast<TextBox*>(focused->parentWidget()))
        return focused->parentWidget()->objectName();
    return focused->objectName();
}

// Runs on a filled store with the second theme and second memo selected, so that the move command
// has a memo to work on.
class CommandDialog : public CommandsFixture, public ::testing::WithParamInterface<DialogCase> {
protected:
    void SetUp() override {
        CommandsFixture::SetUp();
        fillStore();
        start(1, 1);
    }

    // Opens the dialog through its command and acts on it while it is shown.
    void whileShown(const std::function<void(Form&)>& body) {
        // The action holds body by reference, so the dialog must have opened and closed before
        // whileShown returns. The modal loop started below ensures that order.
        responder.formActions << [&](Form& form) {
            EXPECT_TRUE(waitActive(&form));
            body(form);
            // A body may have closed the form itself, for instance with Escape. If it is still
            // open, it must be unloaded or the command would never return.
            if (form.Loaded())
                form.unload();
        };
        if (GetParam().button) {
            // Returns only after the dialog has closed.
            click((*window).*(GetParam().button));
        } else {
            // The window's shortcut, once the keyboard is back from a dialog.
            EXPECT_TRUE(waitActive(window.get()));
            QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        }
    }
};

} // namespace

TEST_P(CommandDialog, FormSettings) {
    const DialogCase& c = GetParam();
    whileShown([&](Form& form) {
        EXPECT_EQ(form.objectName(), QString::fromLatin1(c.name));
        EXPECT_EQ(form.Caption(), c.caption);
        EXPECT_EQ(form.BorderStyle(), c.borderStyle);
        EXPECT_FALSE(form.ControlBox());
        EXPECT_EQ(form.ShowInTaskbar(), c.showInTaskbar);
        EXPECT_EQ(form.StartUpPosition(), Form::vbStartUpOwner);
        // Qt sets this attribute on a widget that was given an icon itself, and not on one that
        // merely shows an inherited icon.
        EXPECT_EQ(form.testAttribute(Qt::WA_SetWindowIcon), c.ownIcon);
        EXPECT_EQ(form.width() * Twips::perPixel, c.clientWidth);
        EXPECT_EQ(form.height() * Twips::perPixel, c.clientHeight);
        EXPECT_EQ(colour(&form, QPalette::Window), gris);
        EXPECT_TRUE(QApplication::activeModalWidget() == &form);
        // Centres are rounded to whole pixels, so an exactly centred dialog can still differ by
        // one.
        EXPECT_NEAR(form.frameGeometry().center().x(), window->frameGeometry().center().x(), 1);
        EXPECT_NEAR(form.frameGeometry().center().y(), window->frameGeometry().center().y(), 1);
        // No dialog can be resized.
        EXPECT_EQ(form.minimumSize(), form.maximumSize());
        EXPECT_EQ(form.minimumSize(), form.size());
    });
}

TEST_P(CommandDialog, Controls) {
    const DialogCase& c = GetParam();
    // A failed ASSERT leaves only this lambda; whileShown then still unloads the form.
    whileShown([&](Form& form) {
        for (const Control& control : c.controls) {
            SCOPED_TRACE(control.name);
            QWidget* widget = form.findChild<QWidget*>(QString::fromLatin1(control.name));
            ASSERT_TRUE(widget);
            // Being a direct child makes the geometry below relative to the form, as the table's
            // figures are.
            EXPECT_EQ(widget->parentWidget(), &form);
            const QRect place = widget->geometry();
            // Pixels are scaled up rather than the table scaled down, so no rounding hides a
            // difference. The OK button of frm_add_memo must sit at pixel (62, 280) and measure 81
            // by 25, giving 930, 4200, 1215 and 375. Table values must therefore be multiples of
            // 15.
            EXPECT_EQ(
                QRect(place.x() * 15, place.y() * 15, place.width() * 15, place.height() * 15),
                QRect(control.left, control.top, control.width, control.height));
            EXPECT_TRUE(widget->isEnabled());
            EXPECT_TRUE(widget->isVisible());
            switch (control.kind) {
            case Kind::Label: {
                auto* label = qobject_cast<Label*>(widget);
                ASSERT_TRUE(label);
                EXPECT_EQ(label->Caption(), control.caption);
                EXPECT_EQ(colour(label, QPalette::Window), gris);
                EXPECT_TRUE(label->autoFillBackground());
                EXPECT_EQ(colour(label, QPalette::WindowText), noir);
                // The caption fits its box, wrapped at its width.
                EXPECT_LE(label->heightForWidth(label->width()), label->height());
                break;
            }
            case Kind::SingleLine:
            case Kind::MultiLine: {
                auto* box = qobject_cast<TextBox*>(widget);
                ASSERT_TRUE(box);
                EXPECT_EQ(box->Text(), QString());
                EXPECT_EQ(box->MultiLine(), control.kind == Kind::MultiLine);
                EXPECT_EQ(box->ScrollBars(), TextBox::vbSBNone);
                // Colours are read from the inner editor, which is the part that shows the text.
                EXPECT_EQ(colour(box->editor(), QPalette::Base), blanc);
                EXPECT_EQ(colour(box->editor(), QPalette::Text), noir);
                break;
            }
            case Kind::List: {
                auto* list = qobject_cast<ListBox*>(widget);
                ASSERT_TRUE(list);
                EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
                EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
                EXPECT_EQ(colour(list, QPalette::Base), blanc);
                EXPECT_EQ(colour(list, QPalette::Text), noir);
                break;
            }
            case Kind::Button:
            case Kind::DefaultButton:
            case Kind::CancelButton:
            case Kind::DefaultCancelButton: {
                auto* button = qobject_cast<CommandButton*>(widget);
                ASSERT_TRUE(button);
                EXPECT_EQ(button->Caption(), control.caption);
                EXPECT_EQ(button->Style(), CommandButton::vbButtonStandard);
                EXPECT_EQ(button->Tag(), QString());
                // Default and Cancel are checked separately, as one button can have both: Annuler
                // in frm_move_memo expects true twice, Afficher in frm_search_memo true then
                // false.
                EXPECT_EQ(button->Default(), control.kind == Kind::DefaultCancelButton ||
                                                 control.kind == Kind::DefaultButton);
                EXPECT_EQ(button->Cancel(), control.kind == Kind::CancelButton ||
                                                control.kind == Kind::DefaultCancelButton);
                EXPECT_EQ(colour(button, QPalette::Button), gris);
                EXPECT_EQ(colour(button, QPalette::ButtonText), noir);
                // The caption must be strictly narrower than the button, or it would be cut off.
                EXPECT_LT(button->fontMetrics().horizontalAdvance(button->Caption()),
                          button->width());
                break;
            }
            }
        }
        // Nothing but the controls of the table.
        int controls = 0;
        // Only direct child widgets count: the editor inside a text box belongs to the box, and
        // children that are not widgets are passed over. For frm_add_theme the total must be 10.
        for (QObject* child : form.children()) {
            if (child->isWidgetType())
                ++controls;
        }
        EXPECT_EQ(controls, c.controls.size());
    });
}

TEST_P(CommandDialog, TheFocusStartsAtTheFirstControlAndTabFollowsTheTabOrder) {
    const DialogCase& c = GetParam();
    QStringList visited;
    whileShown([&](Form&) {
        visited << focusedControl();
        // Starts at 1 because the opening focus is already recorded: five entries mean four Tabs.
        // The key goes to whatever has the focus at that moment, so a wrong step also shows in the
        // entries after it.
        for (int i = 1; i < c.tabOrder.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << focusedControl();
        }
    });
    EXPECT_EQ(visited, c.tabOrder);
}

TEST_P(CommandDialog, EscapeCancelsFromEveryControl) {
    const DialogCase& c = GetParam();
    // Leaves out the last name, which repeats the first. The dialog is opened afresh for each
    // control, four times for frm_add_memo.
    for (const QString& control : QStringList(c.tabOrder.begin(), c.tabOrder.end() - 1)) {
        SCOPED_TRACE(control.toStdString());
        calls.clear();
        bool closed = false;
        whileShown([&](Form& form) {
            QWidget* widget = form.findChild<QWidget*>(control);
            widget->setFocus();
            // Sent to the widget that really holds the focus, which for a text box is its editor
            // and not the box found by name.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            // Must be read inside the body, since whileShown unloads a form that is still open and
            // would make it look closed.
            closed = !form.Loaded();
        });
        EXPECT_TRUE(closed);
        // Other queries may run while a dialog opens, so only the inserts and the change of theme
        // are ruled out.
        EXPECT_FALSE(calls.contains(QStringLiteral("sp_Memo_Insert")));
        EXPECT_FALSE(calls.contains(QStringLiteral("sp_Theme_Insert")));
        EXPECT_FALSE(calls.contains(QStringLiteral("sp_Memo_ChangeTheme")));
    }
}

// Four tests on four dialogs give sixteen runs.
INSTANTIATE_TEST_SUITE_P(Commands, CommandDialog,
                         ::testing::Values(addMemo, addTheme, moveMemo, searchMemo),
                         [](const ::testing::TestParamInfo<DialogCase>& info) {
                             // Ends each test's name with the form's name instead of an index.
                             // GoogleTest needs these to be unique and made of letters, digits and
                             // underscores.
                             return std::string(info.param.name);
                         });

namespace {

// For tests that go through several cases in one run of the program. The store and window carry
// over from case to case, so the tests clear the recorded calls themselves.
class DialogKeys : public CommandsFixture {
protected:
    void SetUp() override {
        CommandsFixture::SetUp();
        fillStore();
        start(1, 1);
    }
};

} // namespace

// Return and the keypad's Enter are separate key codes in Qt, so both are pressed. A single-line
// box must ignore them and keep "titre"; a multi-line box takes each as a line break, giving
// "titre" and two newlines.
TEST_F(DialogKeys, EnterInTheAddDialogsBoxesNeverConfirms) {
    struct Case {
        CommandButton* frm_main::*button;
        const char* box;
        QString expected; // what the box holds after "titre" and both Enter keys
    };
    const Case cases[] = {
        {&frm_main::cmd_add_memo, "txb_title", QStringLiteral("titre")},
        {&frm_main::cmd_add_memo, "txb_contenu", QStringLiteral("titre\n\n")},
        {&frm_main::cmd_add_theme, "txb_theme_title", QStringLiteral("titre")},
        {&frm_main::cmd_add_theme, "txb_memo_title", QStringLiteral("titre")},
        {&frm_main::cmd_add_theme, "txb_contenu", QStringLiteral("titre\n\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        calls.clear();
        responder.requests.clear();
        bool open = false;
        QString text;
        responder.formActions << [&](Form& form) {
            EXPECT_TRUE(waitActive(&form));
            auto* box = form.findChild<TextBox*>(QString::fromLatin1(c.box));
            box->setFocus();
            type(box, QStringLiteral("titre"));
            QTest::keyClick(box->editor(), Qt::Key_Return);
            QTest::keyClick(box->editor(), Qt::Key_Enter, Qt::KeypadModifier);
            // Taken before the unload below, to prove that neither key closed the dialog.
            open = form.Loaded();
            text = box->Text();
            form.unload();
        };
        click((*window).*(c.button));
        EXPECT_TRUE(open);
        EXPECT_EQ(text, c.expected);
        EXPECT_TRUE(responder.messageBoxes().isEmpty()) << "OK was not run";
        EXPECT_FALSE(calls.contains(QStringLiteral("sp_Memo_Insert")));
    }
}

// The cases share one store, and the check of the contents at the end covers their combined
// effect: exactly one memo has moved.
TEST_F(DialogKeys, InTheMoveDialogEnterCancelsUnlessOkHasTheFocus) {
    struct Case {
        const char* name;
        std::function<void(Form&)> keys;
        bool moved;
    };
    const Case cases[] = {
        {"Enter in the list after picking a theme",
         [](Form& form) {
             auto* list = form.findChild<ListBox*>(QStringLiteral("lst_themes"));
             list->setFocus();
             QTest::keyClick(list, Qt::Key_Down);
             // A theme is picked, yet Enter goes to the default button, Annuler, so nothing may
             // move.
             QTest::keyClick(list, Qt::Key_Return);
         },
         false},
        {"Enter on the focused Ok",
         [](Form& form) {
             auto* list = form.findChild<ListBox*>(QStringLiteral("lst_themes"));
             list->setFocus();
             QTest::keyClick(list, Qt::Key_Down);
             QTest::keyClick(list, Qt::Key_Down);
             // The two Down keys have ended on Vide, the third theme; Tab then leads from the list
             // to Ok, as in the dialog's tab order.
             QTest::keyClick(list, Qt::Key_Tab);
             // A focused button takes Enter ahead of the default one, so this runs Ok and not
             // Annuler.
             QTest::keyClick(form.focusWidget(), Qt::Key_Return);
         },
         true},
        {"Enter on the focused Annuler",
         [](Form& form) {
             auto* cancel = form.findChild<CommandButton*>(QStringLiteral("cmd_cancel"));
             cancel->setFocus();
             QTest::keyClick(cancel, Qt::Key_Return);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        bool closed = false;
        responder.formActions << [&](Form& form) {
            EXPECT_TRUE(waitActive(&form));
            c.keys(form);
            // All three cases must close the dialog by their own keys, so this is noted before the
            // fallback unload.
            closed = !form.Loaded();
            if (form.Loaded())
                form.unload();
        };
        click(window->cmd_move_memo);
        EXPECT_TRUE(closed);
        // Closing looks the same for Ok and Annuler; the recorded query name tells them apart.
        EXPECT_EQ(calls.contains(QStringLiteral("sp_Memo_ChangeTheme")), c.moved);
        EXPECT_TRUE(errorBoxes().isEmpty());
    }
    // Only Ok moved Badge, to the third theme.
    EXPECT_TRUE(contents().endsWith(
        QStringLiteral("Travail[Réunion=lundi |Congés=en août ] Vide[Badge=à renouveler ]")));
}

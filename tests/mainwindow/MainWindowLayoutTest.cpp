/*
 * Checks the main window against its design, first as constructed and then as loaded and shown. A
 * table of rows drives a parameterised test that finds a control by name and compares its parent,
 * caption, tag, colours and place; the other tests look at the window's own properties, the fit of
 * its texts and its pictures. The fixture constructs the window before the store is made, and the
 * window stays hidden until a test calls start(), so design values are read before that call and
 * memos are stored before it. Positions and colours pass through Twips before they are compared
 * with Qt's.
 */
#include "forms/Twips.h"
#include "mainwindow/frm_main.h"
#include "support/ProgramFixture.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <optional>

using namespace forms;

namespace {

constexpr quint32 grey = 0x00D8E9EC;
constexpr quint32 black = 0x00000000;
constexpr quint32 white = 0x00FFFFFF;

// One control of the main window as it is designed: positions in twips,
// relative to its container.
struct ControlRow {
    const char* name;
    const char* kind;
    const char* container;
    // An absent value means that the table test does not look at the caption, while QString()
    // means that the caption must be empty, as for the two date labels before loading.
    std::optional<QString> caption;
    double left, top, width, height;
    std::optional<quint32> backColor;
    std::optional<quint32> foreColor;
    std::optional<QString> tag;
    // Compared before start() runs, so it is the state the constructor leaves; the two lists and
    // the memo text box begin disabled.
    bool enabledAtLoad;
};

// GoogleTest finds this by argument-dependent lookup, which is why it sits in the same namespace
// as ControlRow; without it a failing test would print the row as raw bytes.
void PrintTo(const ControlRow& row, std::ostream* out) {
    *out << row.name;
}

// Tries the three kinds whose caption the table checks and otherwise returns a marker text. The
// marker keeps a row that expects an empty caption from passing on a control of some other kind.
QString captionOf(const QWidget* control) {
    if (auto* button = qobject_cast<const CommandButton*>(control))
        return button->Caption();
    if (auto* frame = qobject_cast<const Frame*>(control))
        return frame->Caption();
    if (auto* label = qobject_cast<const Label*>(control))
        return label->Caption();
    return QStringLiteral("<pas de libellé>");
}

// The palette roles through which each kind of control shows its colours.
QPalette::ColorRole backRole(const QWidget* control) {
    if (qobject_cast<const CommandButton*>(control))
        return QPalette::Button;
    if (qobject_cast<const ListBox*>(control) || qobject_cast<const QPlainTextEdit*>(control))
        return QPalette::Base;
    return QPalette::Window;
}

QPalette::ColorRole foreRole(const QWidget* control) {
    if (qobject_cast<const ListBox*>(control) || qobject_cast<const QPlainTextEdit*>(control))
        return QPalette::Text;
    return QPalette::WindowText;
}

// A text box shows its colours in its editing widget.
const QWidget* coloured(const QWidget* control) {
    if (auto* box = qobject_cast<const TextBox*>(control))
        return box->editor();
    return control;
}

// At 96 pixels to the inch a pixel is 15 twips, so for fra_contenu 120, 5520, 7365 and 1935 twips
// give a rectangle at 8, 368 of 491 by 129 pixels. Like QWidget::geometry(), it is relative to the
// parent.
QRect designed(const ControlRow& row) {
    return QRect(Twips::toPixels(row.left), Twips::toPixels(row.top), Twips::toPixels(row.width),
                 Twips::toPixels(row.height));
}

// A control added to or removed from the window needs the same change here, since TheWindowItself
// compares the sorted names both ways. Rows name their container, so cmd_add_theme at 120, 240
// lies inside fra_theme and not at that place in the window.
const ControlRow controls[] = {
    {"Picture1", "forms::PictureBox", "frm_main", std::nullopt, 960, 0, 6975, 975, std::nullopt,
     0x80000008, std::nullopt, true},
    {"cmd_masquer", "forms::CommandButton", "frm_main", QStringLiteral("Masquer"), 7680, 6600, 1095,
     855, grey, std::nullopt, QStringLiteral("Cacher le Tarvelle dans la barre de tâches"), true},
    {"fra_theme", "forms::Frame", "frm_main", QStringLiteral("Theme"), 120, 960, 8655, 2175, grey,
     black, std::nullopt, true},
    {"cmd_add_theme", "forms::CommandButton", "fra_theme", QStringLiteral("Ajouter"), 120, 240, 975,
     855, grey, std::nullopt, QStringLiteral("Créer un nouveau thème"), true},
    {"cmd_ren_theme", "forms::CommandButton", "fra_theme", QStringLiteral("Renommer"), 1200, 1200,
     975, 855, grey, std::nullopt, QStringLiteral("Renommer ce thème"), true},
    {"cmd_del_theme", "forms::CommandButton", "fra_theme", QStringLiteral("Supprimer"), 120, 1200,
     975, 855, grey, std::nullopt,
     QStringLiteral("Supprimer ce thème et tous les mémos qu'il contient"), true},
    {"lst_themes", "forms::ListBox", "fra_theme", std::nullopt, 2280, 240, 6255, 1815, white, black,
     std::nullopt, false},
    {"fra_memo", "forms::Frame", "frm_main", QStringLiteral("Titre du mémo"), 120, 3240, 8655, 2175,
     grey, black, std::nullopt, true},
    {"cmd_add_memo", "forms::CommandButton", "fra_memo", QStringLiteral("Ajouter"), 120, 240, 975,
     855, grey, std::nullopt, QStringLiteral("Ajouter un mémo"), true},
    {"cmd_move_memo", "forms::CommandButton", "fra_memo", QStringLiteral("Vers thème"), 1200, 240,
     975, 855, grey, std::nullopt, QStringLiteral("Déplacer ce mémo vers un autre thème"), true},
    {"cmd_ren_memo", "forms::CommandButton", "fra_memo", QStringLiteral("Renommer"), 1200, 1200,
     975, 855, grey, std::nullopt, QStringLiteral("Renommer ce mémo"), true},
    {"cmd_del_memo", "forms::CommandButton", "fra_memo", QStringLiteral("Supprimer"), 120, 1200,
     975, 855, grey, std::nullopt, QStringLiteral("Supprimer ce mémo"), true},
    {"lst_memos", "forms::ListBox", "fra_memo", std::nullopt, 2280, 240, 6255, 1815, white, black,
     std::nullopt, false},
    {"fra_contenu", "forms::Frame", "frm_main", QStringLiteral("Contenu du mémo"), 120, 5520, 7365,
     1935, grey, black, std::nullopt, true},
    {"lbl_memo_creation", "forms::Label", "fra_contenu", QStringLiteral("Créé le :"), 120, 240, 615,
     255, grey, black, std::nullopt, true},
    {"lbl_memo_date_creation", "forms::Label", "fra_contenu", QString(), 720, 240, 2175, 255,
     std::nullopt, std::nullopt, std::nullopt, true},
    {"lbl_memo_modif", "forms::Label", "fra_contenu", QStringLiteral("Dernière modification le :"),
     3000, 240, 1815, 255, grey, black, std::nullopt, true},
    {"lbl_memo_date_modif", "forms::Label", "fra_contenu", QString(), 4800, 240, 2415, 255,
     std::nullopt, std::nullopt, std::nullopt, true},
    {"txb_contenu", "forms::TextBox", "fra_contenu", std::nullopt, 120, 480, 7095, 1335, white,
     black, std::nullopt, false},
    {"lbl_copyright", "forms::Label", "frm_main", std::nullopt, 7680, 5520, 1095, 975, std::nullopt,
     std::nullopt, std::nullopt, true},
};

class MainWindowLayout : public ProgramFixture {
protected:
    void SetUp() override { makeStore(); }

    // Loads the window over the empty store, as a later start meets it.
    void start() {
        // Has to come before load(), for the window to start from remembered positions.
        rememberPositions(0, 0);
        window.load();
        ASSERT_TRUE(window.Visible());
        // Runs the event loop until the window system has exposed the window, so that geometry and
        // visibility are read after the show has taken effect.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Searches the whole tree below the window, so controls inside frames are found too; an
    // unknown name gives null, which the caller has to check.
    QWidget* control(const char* name) {
        return window.findChild<QWidget*>(QString::fromLatin1(name));
    }

    frm_main window;
};

class MainWindowControls : public MainWindowLayout,
                           public ::testing::WithParamInterface<ControlRow> {};

} // namespace

TEST_P(MainWindowControls, AreAsDesigned) {
    const ControlRow& row = GetParam();
    QWidget* widget = control(row.name);
    ASSERT_NE(widget, nullptr);
    // The kind is a full class name with its namespace, compared through Qt's meta-object, so a
    // subclass passes too.
    EXPECT_TRUE(widget->inherits(row.kind)) << widget->metaObject()->className();
    ASSERT_NE(widget->parentWidget(), nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName().toStdString(), row.container);
    if (row.caption) {
        EXPECT_EQ(captionOf(widget), *row.caption);
    }
    if (row.tag) {
        auto* button = qobject_cast<CommandButton*>(widget);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->Tag(), *row.tag);
    }
    // The roles have to be chosen for the painted widget and not for the control: the memo box
    // paints in a QPlainTextEdit, which backRole and foreRole recognise, whereas they have no case
    // for TextBox.
    const QWidget* painted = coloured(widget);
    if (row.backColor) {
        EXPECT_EQ(painted->palette().color(backRole(painted)), Twips::color(*row.backColor));
    }
    if (row.foreColor) {
        EXPECT_EQ(painted->palette().color(foreRole(painted)), Twips::color(*row.foreColor));
    }
    EXPECT_EQ(widget->isEnabled(), row.enabledAtLoad);
    EXPECT_EQ(widget->geometry(), designed(row));

    // Loading and showing the window moves nothing.
    start();
    EXPECT_EQ(widget->geometry(), designed(row));
    EXPECT_TRUE(widget->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Table, MainWindowControls, ::testing::ValuesIn(controls),
                         [](const ::testing::TestParamInfo<ControlRow>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name and wants it unique; the control names meet both, so a failure
                             // names its control.
                             return std::string(info.param.name);
                         });

TEST_F(MainWindowLayout, TheWindowItself) {
    EXPECT_EQ(window.Caption(), QString());
    EXPECT_EQ(window.BorderStyle(), Form::vbFixedDialog);
    EXPECT_FALSE(window.ControlBox());
    EXPECT_FALSE(window.Moveable());
    EXPECT_FALSE(window.ShowInTaskbar());
    EXPECT_EQ(window.StartUpPosition(), Form::vbStartUpScreen);
    EXPECT_FALSE(window.Visible());
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(window.palette().color(QPalette::WindowText), Twips::color(black));
    EXPECT_EQ(window.size(), QSize(Twips::toPixels(8895), Twips::toPixels(7560)));
    // With a width of 8895 twips, a left edge at -8955 puts the right edge at -60, so the window
    // begins wholly to the left of the screen's origin.
    EXPECT_FLOAT_EQ(window.Left(), -8955);
    EXPECT_FLOAT_EQ(window.Top(), 45);
    // No caption bar and no control box: nothing for the user to close, shrink
    // or move the window with.
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowCloseButtonHint);
    // The hint joins the minimise and maximise flags, so the test fails if either one is set.
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinMaxButtonsHint);

    // The tray icon control belongs to the window but has no surface on it.
    ASSERT_NE(window.Icone, nullptr);
    EXPECT_EQ(window.Icone->parent(), &window);
    EXPECT_EQ(window.Icone->objectName(), QStringLiteral("Icone"));
    EXPECT_TRUE(window.Icone->created());
    EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("Icone")), nullptr);

    // Every control of the design and no other: the table above is the whole form.
    QStringList designedNames;
    for (const ControlRow& row : controls)
        designedNames << QString::fromLatin1(row.name);
    QStringList found;
    // The search also returns widgets that Qt makes itself, such as viewports and scroll bars, so
    // only the six control classes are kept.
    for (const QWidget* child : window.findChildren<QWidget*>()) {
        if (child->inherits("forms::CommandButton") || child->inherits("forms::Frame") ||
            child->inherits("forms::Label") || child->inherits("forms::ListBox") ||
            child->inherits("forms::TextBox") || child->inherits("forms::PictureBox"))
            found << child->objectName();
    }
    // findChildren returns the controls in tree order and the table has its own, so both are
    // sorted. A missing, extra, doubled or unnamed control makes the lists differ.
    designedNames.sort();
    found.sort();
    EXPECT_EQ(found, designedNames);
}

TEST_F(MainWindowLayout, SettingsBeyondPositionAndColour) {
    for (const CommandButton* button : window.findChildren<CommandButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_EQ(button->Style(), CommandButton::vbButtonGraphical);
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_FALSE(button->Default());
        EXPECT_FALSE(button->Cancel());
    }

    const auto* banner = window.findChild<PictureBox*>(QStringLiteral("Picture1"));
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->BorderStyle(), 0);
    // The property and the Qt frame are checked apart, so a value that is stored but not applied
    // is noticed.
    EXPECT_EQ(banner->frameShape(), QFrame::NoFrame);
    EXPECT_FALSE(banner->pixmap().isNull());

    EXPECT_TRUE(window.txb_contenu->MultiLine());
    EXPECT_EQ(window.txb_contenu->ScrollBars(), TextBox::vbVertical);
    auto* area = qobject_cast<QPlainTextEdit*>(window.txb_contenu->editor());
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Text can be dragged out of the box and dropped into it.
    EXPECT_TRUE(area->acceptDrops());
    EXPECT_TRUE(area->textInteractionFlags() & Qt::TextEditable);
    EXPECT_FALSE(area->isReadOnly());

    EXPECT_EQ(window.lbl_copyright->Alignment(), Label::vbCenter);
    // alignment() may carry a vertical flag as well, so the horizontal one is tested with a mask.
    EXPECT_TRUE(window.lbl_copyright->alignment() & Qt::AlignHCenter);
    EXPECT_FALSE(window.lbl_copyright->Caption().isEmpty());
    EXPECT_FALSE(window.lbl_copyright->ToolTipText().isEmpty());

    for (const QWidget* date : {window.lbl_memo_date_creation, window.lbl_memo_date_modif}) {
        EXPECT_TRUE(static_cast<const Label*>(date)->DataField().isEmpty());
        EXPECT_TRUE(static_cast<const Label*>(date)->Caption().isEmpty());
    }
}

// With a memo shown, no caption, date or button text is cut off by the box
// that holds it.
TEST_F(MainWindowLayout, EveryTextFitsItsBox) {
    // The store is filled before start(), because the window has to find the memo when it loads;
    // addMemo needs the number that addTheme returns.
    const qint32 theme = addTheme(QStringLiteral("Idées à noter"));
    addMemo(theme, QStringLiteral("Réunion de décembre"), QStringLiteral("ordre du jour "));
    start();
    // Makes sure a memo is really shown: empty date labels would pass the width check whatever the
    // font.
    ASSERT_FALSE(window.lbl_memo_date_creation->Caption().isEmpty());
    ASSERT_FALSE(window.lbl_memo_date_modif->Caption().isEmpty());

    for (const CommandButton* button : window.findChildren<CommandButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        // The style draws the label inside the button's frame and clips it there.
        const int frame =
            button->QWidget::style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        const QFontMetrics metrics(button->font());
        // The frame takes its width on both sides. A button 975 twips wide is 65 pixels, so with a
        // frame of 2 the caption has 61.
        EXPECT_LE(metrics.horizontalAdvance(button->Caption()), button->width() - 2 * frame)
            << button->Caption().toStdString();
        // Picture and text are stacked, so their heights add up: 855 twips is 57 pixels, and with
        // a frame of 2 and a picture of 32, 21 remain for the text.
        EXPECT_LE(button->iconSize().height() + metrics.height(), button->height() - 2 * frame)
            << button->Caption().toStdString();
    }
    for (const Label* label : window.findChildren<Label*>()) {
        SCOPED_TRACE(label->objectName().toStdString());
        const QFontMetrics metrics(label->font());
        // Words do not break: the widest word must fit the width, and the
        // wrapped lines the height.
        for (const QString& word :
             label->Caption().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            EXPECT_LE(metrics.horizontalAdvance(word), label->contentsRect().width())
                << word.toStdString();
        // A wrapping label works out its own height for its width. Otherwise the lines are counted
        // as line breaks plus one, so one break needs two line heights and an empty caption still
        // counts as one.
        const int needed =
            label->wordWrap()
                ? label->heightForWidth(label->width())
                : metrics.height() * (int(label->Caption().count(QLatin1Char('\n'))) + 1);
        EXPECT_LE(needed, label->height()) << label->Caption().toStdString();
    }
    for (const Frame* frame : window.findChildren<Frame*>()) {
        const QFontMetrics metrics(frame->font());
        // The caption and 10 more pixels must stay below the frame's width: fra_contenu is 491
        // pixels wide, so its caption may take 480 at most.
        EXPECT_LT(metrics.horizontalAdvance(frame->Caption()) + 10, frame->width())
            << frame->objectName().toStdString();
    }
}

// On any screen the pictures keep their size in logical pixels and are drawn
// for the screen's device pixels: sharp where a logical pixel covers several.
TEST_F(MainWindowLayout, PicturesAreDrawnForTheScreensDevicePixels) {
    start();
    // Read after start(), once the window is on its screen, as the ratio depends on the screen.
    const qreal ratio = window.devicePixelRatioF();
    for (const CommandButton* button : window.findChildren<CommandButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_EQ(button->iconSize(), QSize(32, 32));
        const QPixmap shown = button->icon().pixmap(button->iconSize(), ratio);
        EXPECT_EQ(shown.size(), QSize(qRound(32 * ratio), qRound(32 * ratio)));
        // Drawn at that size, not enlarged from a smaller picture.
        EXPECT_EQ(button->icon().availableSizes(),
                  QList<QSize>{QSize(qRound(32 * ratio), qRound(32 * ratio))});
    }
    const auto* banner = window.findChild<PictureBox*>(QStringLiteral("Picture1"));
    ASSERT_NE(banner, nullptr);
    // The pixel size divided by the ratio has to equal the box, so the banner needs no scaling to
    // fill it.
    EXPECT_EQ(banner->pixmap().deviceIndependentSize(), QSizeF(banner->size()));
    EXPECT_EQ(banner->pixmap().devicePixelRatio(), ratio);
}

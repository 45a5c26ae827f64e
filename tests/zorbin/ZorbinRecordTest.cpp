// The record the control hands to the shell, and which calls each member makes.

#include "ZorbinHost.h"

#include "com/IControl.h"
#include "com/PictureHandles.h"
#include "com/StdPicture.h"
#include "runtime/Error.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

constexpr uint32_t NIM_ADD = 0;
constexpr uint32_t NIM_MODIFY = 1;
constexpr uint32_t NIM_DELETE = 2;

// Builds the 64 bytes expected in the tip field: the text, a zero byte, then spaces. "second"
// takes 6 + 1 bytes and gets 57 spaces. The text may have at most 63 bytes.
QByteArray tipField(const QByteArray& text) {
    QByteArray field = text + '\0';
    return field + QByteArray(64 - field.size(), ' ');
}

// Makes a new picture object at each call, so a test that compares handles must keep the one it
// passed on.
com::ComPtr<com::IPicture> redIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    return com::StdPicture::fromIcon(QIcon(pixmap));
}

} // namespace

using ZorbinRecord = ZorbinHost;

// Checks the first record field by field. The 88 bytes are six 32-bit fields (size, window,
// identifier, flags, callback message, icon handle) followed by the 64-byte tip at offset 24.
TEST_F(ZorbinRecord, NewControlIsHiddenAndShowAddsTheIconWithAnEmptyTip) {
    EXPECT_EQ(get(zorbinIds::EstAffiche), vb::Variant(false));
    EXPECT_EQ(get(zorbinIds::ToolTipText), vb::Variant(QString()));

    // call starts its result as a text, so an empty one shows that Show cleared it.
    EXPECT_TRUE(call(zorbinIds::Show).isEmpty());

    ASSERT_EQ(shell.calls().size(), 1);
    const ShellRecorder::Call& add = shell.calls()[0];
    EXPECT_EQ(add.message, NIM_ADD);
    EXPECT_EQ(ShellRecorder::field(add.record, 0), 88u);
    EXPECT_NE(ShellRecorder::field(add.record, 4), 0u);
    EXPECT_NE(trayWindow(), nullptr) << "hWnd names no widget";
    EXPECT_EQ(ShellRecorder::field(add.record, 8), 101u);
    // 7 is 1 + 2 + 4: the callback message, the icon and the tip are all marked as valid.
    EXPECT_EQ(ShellRecorder::field(add.record, 12), 7u);
    EXPECT_EQ(ShellRecorder::field(add.record, 16), 512u);
    EXPECT_EQ(ShellRecorder::field(add.record, 20), 0u);
    EXPECT_EQ(ShellRecorder::tip(add.record), tipField(""));
    EXPECT_EQ(get(zorbinIds::EstAffiche), vb::Variant(true));
}

TEST_F(ZorbinRecord, TooltipIsCutTo63AndHandedOverInTheAnsiCodePage) {
    struct Case {
        QString text;
        QString stored;
        QByteArray field;
    };
    const QString hundred = QString(100, QLatin1Char('x'));
    // A text of 100 characters is stored as 63, which leaves room for the closing zero byte; one
    // of exactly 63 stays whole. The property keeps its characters while the record holds single
    // bytes: the euro sign becomes 0x80, and the omega, which the code page lacks, becomes a
    // question mark.
    const Case cases[] = {
        {QStringLiteral("Tarvelle\nClic : Afficher / Masquer"),
         QStringLiteral("Tarvelle\nClic : Afficher / Masquer"),
         tipField("Tarvelle\nClic : Afficher / Masquer")},
        {hundred, hundred.left(63), QByteArray(63, 'x') + '\0'},
        {QString(63, QLatin1Char('y')), QString(63, QLatin1Char('y')), QByteArray(63, 'y') + '\0'},
        {QStringLiteral("Mémo à côté €"), QStringLiteral("Mémo à côté €"),
         tipField("M\xE9mo \xE0 c\xF4t\xE9 \x80")},
        {QStringLiteral("Ω"), QStringLiteral("Ω"), tipField("?")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Drops the delete record left by the previous case.
        shell.clear();
        let(zorbinIds::ToolTipText, c.text);
        EXPECT_TRUE(shell.calls().isEmpty()) << "a hidden icon needs no call";
        EXPECT_EQ(get(zorbinIds::ToolTipText), vb::Variant(c.stored));
        call(zorbinIds::Show);
        ASSERT_EQ(shell.calls().size(), 1);
        EXPECT_EQ(ShellRecorder::tip(shell.calls()[0].record), c.field);
        // Hides the icon again, because the next case expects its tooltip change to make no call.
        call(zorbinIds::Hide);
    }
}

// Runs the steps in order on one control, so each row starts from the state the rows above have
// left; moving or removing a row changes what the later ones must expect.
TEST_F(ZorbinRecord, EachMemberCallsTheShellAsItsStateSays) {
    // Each step: what is done, the shell's answer, the call expected (or none),
    // its uFlags, and EstAffiche afterwards. Every call names picTray's window
    // as it is at that moment, and the picture it holds.
    enum Step { Show, Hide, Tip, Picture, NewWindow };
    struct Case {
        const char* name;
        Step step;
        int32_t answer;
        int expectedMessage; // -1: no call
        uint32_t expectedFlags;
        bool shownAfter;
    };
    // EstAffiche follows accepted calls: a refused first add leaves it false, while a refused
    // second add or a refused delete leaves it true. A delete repeats the flags of the call before
    // it, so it carries 4 after a tooltip change and 2 after a picture change.
    const Case cases[] = {
        {"show refused", Show, 0, NIM_ADD, 7, false},
        {"hide while hidden", Hide, 1, NIM_DELETE, 7, false},
        {"tip while hidden", Tip, 1, -1, 0, false},
        {"picture while hidden", Picture, 1, -1, 0, false},
        {"show accepted", Show, 1, NIM_ADD, 7, true},
        {"show again, refused", Show, 0, NIM_ADD, 7, true},
        {"picTray gets a new window", NewWindow, 1, -1, 0, true},
        {"tip while shown", Tip, 0, NIM_MODIFY, 4, true},
        {"hide refused", Hide, 0, NIM_DELETE, 4, true},
        {"picture while shown", Picture, 0, NIM_MODIFY, 2, true},
        {"picTray gets another window", NewWindow, 1, -1, 0, true},
        {"hide accepted", Hide, 1, NIM_DELETE, 2, false},
        {"hide again", Hide, 0, NIM_DELETE, 2, false},
    };
    QPointer<QWidget> box;
    com::ComPtr<com::IPicture> held;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before answer, since clear also empties the queued answers. It thereby drops
        // an answer that the previous step did not use, as after a tooltip change while hidden.
        shell.clear();
        shell.answer({c.answer});
        // A copy, so the notices of this step can be told from those of earlier ones.
        const QList<com::DISPID> changesBefore = sink->changes;
        switch (c.step) {
        case Show:
            call(zorbinIds::Show);
            break;
        case Hide:
            call(zorbinIds::Hide);
            break;
        case Tip:
            let(zorbinIds::ToolTipText, QStringLiteral("astuce"));
            break;
        case Picture:
            held = redIcon();
            set(zorbinIds::Picture, com::StdPicture::toVariant(held));
            break;
        case NewWindow:
            // The box is known by now, because the first row makes a call and its record names the
            // window.
            ASSERT_TRUE(box && box->windowHandle());
            // Destroys the native window under the widget. The step itself expects no call; the
            // next row then checks that its record carries the box's present window identifier.
            box->windowHandle()->destroy();
            break;
        }
        if (c.expectedMessage < 0) {
            EXPECT_TRUE(shell.calls().isEmpty());
        } else {
            ASSERT_EQ(shell.calls().size(), 1);
            const QByteArray& record = shell.calls()[0].record;
            EXPECT_EQ(shell.calls()[0].message, uint32_t(c.expectedMessage));
            EXPECT_EQ(ShellRecorder::field(record, 0), 88u);
            // Found once, from the first record, and then kept as a widget, as its window
            // identifier may change during the test.
            if (!box) {
                box = QWidget::find(ShellRecorder::field(record, 4));
                ASSERT_TRUE(box && box->inherits("com::PictureBox")) << "hWnd is not picTray's";
            }
            EXPECT_EQ(ShellRecorder::field(record, 4), uint32_t(box->winId()));
            EXPECT_EQ(ShellRecorder::field(record, 8), 101u);
            EXPECT_EQ(ShellRecorder::field(record, 12), c.expectedFlags);
            EXPECT_EQ(ShellRecorder::field(record, 16), 512u);
            // A picture set while hidden counts too: from that row on, the records must carry its
            // handle, and before it 0.
            EXPECT_EQ(ShellRecorder::field(record, 20), held ? held->Handle() : 0u);
        }
        EXPECT_EQ(get(zorbinIds::EstAffiche), vb::Variant(c.shownAfter));
        // The host hears of a new picture whether the icon is shown or not.
        EXPECT_EQ(sink->changes,
                  changesBefore + (c.step == Picture ? QList<com::DISPID>{zorbinIds::Picture}
                                                     : QList<com::DISPID>{}));
    }
}

TEST_F(ZorbinRecord, PictureHandleIsKeptForTheNextShowAndNoPictureIsHandleZero) {
    const com::ComPtr<com::IPicture> icon = redIcon();
    set(zorbinIds::Picture, com::StdPicture::toVariant(icon));
    // The icon is still hidden, so the new picture is only held for the Show below.
    EXPECT_TRUE(shell.calls().isEmpty());
    EXPECT_EQ(sink->changes, QList<com::DISPID>{zorbinIds::Picture})
        << "the host hears of the change even while hidden";

    call(zorbinIds::Show);
    const uint32_t handle = ShellRecorder::field(shell.calls().last().record, 20);
    EXPECT_EQ(handle, icon->Handle());
    EXPECT_EQ(com::PictureHandles::icon(handle).pixmap(16, 16).toImage().pixel(3, 3),
              QColor(Qt::red).rgb());
    const vb::Variant back = get(zorbinIds::Picture);
    // The very same object must come back, not an equal copy.
    EXPECT_EQ(com::StdPicture::fromVariant(back).get(), icon.get());

    // The icon is shown at this point, so taking the picture away must make one call, now with
    // handle 0.
    shell.clear();
    set(zorbinIds::Picture, vb::Variant(com::ComPtr<com::IUnknown>()));
    ASSERT_EQ(shell.calls().size(), 1);
    EXPECT_EQ(ShellRecorder::field(shell.calls()[0].record, 20), 0u);
    EXPECT_FALSE(com::StdPicture::fromVariant(get(zorbinIds::Picture)));
}

TEST_F(ZorbinRecord, DeleteCarriesTheFieldsOfTheLastCall) {
    let(zorbinIds::ToolTipText, QStringLiteral("premier"));
    call(zorbinIds::Show);
    let(zorbinIds::ToolTipText, QStringLiteral("second"));
    shell.clear();
    call(zorbinIds::Hide);
    ASSERT_EQ(shell.calls().size(), 1);
    // The last call before Hide was the change of the tooltip, so the delete carries its flag 4
    // and not the 7 of the add.
    EXPECT_EQ(ShellRecorder::field(shell.calls()[0].record, 12), 4u);
    EXPECT_EQ(ShellRecorder::tip(shell.calls()[0].record), tipField("second"));
}

TEST_F(ZorbinRecord, EndingRemovesAShownIconAndLeavesAHiddenOneAlone) {
    call(zorbinIds::Show);
    // Drops the add, so that the count below covers just the end of the control.
    shell.clear();
    release();
    ASSERT_EQ(shell.calls().size(), 1);
    EXPECT_EQ(shell.calls()[0].message, NIM_DELETE);

    createControl();
    shell.clear();
    release();
    EXPECT_TRUE(shell.calls().isEmpty());

    // Refused at the add: not shown, so nothing to remove.
    createControl();
    // One refusal, used up by the Show that follows; the control must then count as hidden.
    shell.answer({0});
    call(zorbinIds::Show);
    shell.clear();
    release();
    EXPECT_TRUE(shell.calls().isEmpty());
}

TEST_F(ZorbinRecord, ControlAlwaysMeasuresAsItsPictureBox) {
    const auto placed = control.queryInterface<com::IControl>(com::IControl::interfaceId);
    ASSERT_TRUE(placed);
    // Sizes around the fixed one: zero, larger, uneven, off by one on either side, and exact.
    const QList<QPair<int, int>> sizes = {{0, 0}, {750, 750}, {4800, 300}, {539, 541}, {540, 540}};
    // Starts at -1, which the control never measures, so a GetExtent that writes nothing would
    // show up.
    int width = -1;
    int height = -1;
    placed->GetExtent(&width, &height);
    EXPECT_EQ(width, 540);
    EXPECT_EQ(height, 540);
    for (const auto& [w, h] : sizes) {
        placed->SetExtent(w, h);
        placed->GetExtent(&width, &height);
        EXPECT_EQ(width, 540) << w << " x " << h;
        EXPECT_EQ(height, 540) << w << " x " << h;
    }
    call(zorbinIds::Show);
    // 540 units of extent stand for 36 pixels, 15 to each.
    EXPECT_EQ(trayWindow()->size(), QSize(36, 36));
}

TEST_F(ZorbinRecord, WrongCallsRaiseErrorsOfTheControl) {
    struct Case {
        com::DISPID member;
        com::InvokeKind kind;
        vb::VariantArray args;
        qint32 number;
    };
    // 438 is expected for an unknown member and for a let on EstAffiche, 450 for an argument too
    // many, and 13 for a text given as a picture.
    const Case cases[] = {
        {0x12345, com::InvokeKind::Method, {}, 438},
        {zorbinIds::EstAffiche, com::InvokeKind::PropertyLet, {true}, 438},
        {zorbinIds::Show, com::InvokeKind::Method, {qint32(1)}, 450},
        {zorbinIds::Picture, com::InvokeKind::PropertySet, {QStringLiteral("icone.ico")}, 13},
    };
    for (const Case& c : cases) {
        // Invoke takes its arguments by non-const reference and the table is const, so each case
        // passes a copy.
        vb::VariantArray args = c.args;
        try {
            dispatch->Invoke(c.member, c.kind, args, nullptr);
            ADD_FAILURE() << "no error for " << c.member;
        } catch (const vb::Error& error) {
            EXPECT_EQ(error.number(), c.number);
        }
    }
    // A wrong call must fail before it reaches the shell, even the Show with a surplus argument.
    EXPECT_TRUE(shell.calls().isEmpty());
}

// The window's presentation: the slides, paced by the clock, and showing or
// hiding it from the tray icon and "Masquer". Runs on a 1024 x 768 screen
// (15360 x 11520 twips).

#include "com/Module.h"
#include "forms/Clock.h"
#include "forms/Dialogs.h"
#include "forms/Form.h"
#include "mainwindow/ZorbinIdentifiers.h"
#include "mainwindow/frm_main.h"
#include "support/ProgramFixture.h"

#include <QApplication>
#include <QTest>
#include <cmath>
#include <functional>
#include <utility>

using namespace forms;

namespace {

// Where a window placed at `twips` stands, read back through whole pixels.
float onScreen(double twips) {
    return float(std::lround(twips / 15.0) * 15);
}

QList<float> steps(double from, double to) {
    QList<float> positions;
    for (double x = from; x <= to; x += 500)
        positions << onScreen(x);
    return positions;
}

class Presentation : public ProgramFixture {
public:
    void SetUp() override {
        makeStore();
        rememberAReturningUser();
        const qint32 theme = addTheme(QStringLiteral("Maison"));
        addMemo(theme, QStringLiteral("Clés"), QStringLiteral("sous le pot "));
        window = std::make_unique<frm_main>();
        // The window of the example: 9000 twips wide.
        window->setClientSize(9000, 7560);
    }

    void TearDown() override { Clock::resetSource(); }

    void rememberAReturningUser() { rememberPositions(0, 0); }

    // A clock that moves on by `tick` at every reading, starting at `start`
    // and restarting at midnight; each reading notes where the window stands.
    // A wait that never ends would hang the test: past far more readings than
    // any slide needs, the clock runs on beyond the day's end, so that every
    // wait ends and the count of readings tells.
    void useClock(double start, double tick) {
        now = start;
        Clock::setSource([this, tick] {
            const float left = window->Left();
            if (window->Visible() && (seen.isEmpty() || seen.last() != left))
                seen << left;
            ++readings;
            if (readings > runawayReadings)
                return 86400 + readings * tick;
            const double reading = now;
            now += tick;
            if (now >= 86400)
                now -= 86400;
            return reading;
        });
    }

    static constexpr int runawayReadings = 100000;

    std::unique_ptr<frm_main> window;
    QList<float> seen;
    int readings = 0;
    double now = 0;
};

} // namespace

TEST_F(Presentation, SlidesInFromTheLeftEdgeAndRestsAtTheLastStepBeforeTheCentre) {
    useClock(36000, 1.0 / 64);
    window->load();
    ASSERT_TRUE(window->Visible());
    // Target 3180: the steps run from -9000 and the last one not above it is 3000.
    QList<float> expected = steps(-9000, 3180);
    ASSERT_EQ(expected.last(), 3000);
    // The window is shown at -9000 before the first step puts it there again;
    // no position is seen after the last step, as no clock is read then.
    expected.removeLast();
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(window->Left(), 3000);
    EXPECT_EQ(window->Top(), onScreen(std::floor((11520 - window->Height()) / 2)));
    // One reading to start each step and one that ends its wait.
    EXPECT_EQ(readings, 2 * steps(-9000, 3180).size());
}

TEST_F(Presentation, EachStepWaitsUntilTheClockHasMovedOnByMoreThanAMillisecond) {
    // The clock's last reading of the day, the last tick before 86400. In
    // single precision t0 + 0.001 is t0 itself there, and the next reading
    // is 0: only the restart of the clock can end that wait.
    constexpr double lastReadingOfTheDay = 86400 - 1.0 / 64;
    static_assert(float(lastReadingOfTheDay) == lastReadingOfTheDay);
    static_assert(float(lastReadingOfTheDay) + 0.001f == float(lastReadingOfTheDay));
    struct Case {
        double start;
        double tick;
        int readingsPerStep;
    };
    const Case cases[] = {
        {36000, 1.0 / 64, 2},               // one tick of the system clock
        {1000, 0.0004, 4},                  // 0.0012 after three readings past the start
        {1000, 0.0006, 3},                  // 0.0006 is not enough, 0.0012 is
        {lastReadingOfTheDay, 1.0 / 64, 2}, // across midnight: the restart ends the wait
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        SCOPED_TRACE(c.tick);
        seen.clear();
        readings = 0;
        window = std::make_unique<frm_main>();
        window->setClientSize(9000, 7560);
        useClock(c.start, c.tick);
        window->load();
        EXPECT_EQ(window->Left(), 3000);
        EXPECT_EQ(readings, c.readingsPerStep * steps(-9000, 3180).size());
        window->hide();
        Clock::resetSource();
        window.reset();
    }
}

TEST_F(Presentation, UnloadSlidesOutToTheRightFromTheCentreEvenWhenHidden) {
    window->load();
    window->Icone->event(zorbinControl::Click).raise();
    ASSERT_FALSE(window->Visible());
    useClock(36000, 1.0 / 64);
    window->unload();
    // Shown again where it stood, then 3180, 3680, ... 15180.
    QList<float> expected{3000};
    expected += steps(3180, 15360);
    ASSERT_EQ(expected.last(), onScreen(15180));
    expected.removeLast();
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(window->Visible());
}

TEST_F(Presentation, TheTrayIconTogglesTheWindowAndMasquerHidesIt) {
    window->load();
    ASSERT_TRUE(window->Visible());
    Event& click = window->Icone->event(zorbinControl::Click);

    click.raise();
    EXPECT_FALSE(window->Visible());
    click.raise();
    EXPECT_TRUE(window->Visible());

    // A double click on the icon is reported as two clicks.
    click.raise();
    click.raise();
    EXPECT_TRUE(window->Visible());

    QTest::mouseClick(window->cmd_masquer, Qt::LeftButton);
    EXPECT_FALSE(window->Visible());
    QTest::mouseClick(window->cmd_masquer, Qt::LeftButton);
    EXPECT_FALSE(window->Visible());
    EXPECT_TRUE(window->Loaded());
    click.raise();
    EXPECT_TRUE(window->Visible());
}

TEST_F(Presentation, TheTrayIconIsShownWithItsTwoLineTipAndTheSavedPicture) {
    window->load();
    ASSERT_TRUE(window->Visible());
    ASSERT_EQ(shell.calls().size(), 1);
    const ShellRecorder::Call& add = shell.calls()[0];
    EXPECT_EQ(add.message, 0u); // NIM_ADD
    EXPECT_EQ(ShellRecorder::tip(add.record),
              QByteArray("Tarvelle\nClic : Afficher / Masquer") + '\0' + QByteArray(29, ' '));
    // The picture kept with the window reached the control.
    EXPECT_NE(ShellRecorder::field(add.record, 20), 0u);
}

TEST_F(Presentation, TheTrayControlAndItsWindowsGoWithTheWindowOnceTheEventLoopHasEnded) {
    // As the program ends: the window unloaded, then destroyed after the
    // event loop has returned, with no event handled any more.
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const qsizetype widgetsBefore = QApplication::allWidgets().size();
    const qint32 objectsBefore = com::Module::platform().liveObjects();
    window = std::make_unique<frm_main>();
    window->load();
    ASSERT_FALSE(shell.calls().isEmpty());
    const WId trayWindow = ShellRecorder::field(shell.calls().last().record, 4);
    ASSERT_NE(QWidget::find(trayWindow), nullptr);
    window->unload();
    window.reset();
    EXPECT_EQ(shell.calls().last().message, 2u) << "the icon stayed"; // NIM_DELETE
    EXPECT_EQ(QWidget::find(trayWindow), nullptr) << "the icon's window outlived its control";
    EXPECT_EQ(QApplication::allWidgets().size(), widgetsBefore);
    EXPECT_EQ(com::Module::platform().liveObjects(), objectsBefore)
        << "the control's picture or connection points outlived it";
}

TEST_F(Presentation, WithoutTheTrayControlTheStartStopsInTheErrorBox) {
    // A data folder where the control was never registered.
    TempFolder elsewhere;
    rememberAReturningUser();
    window = std::make_unique<frm_main>();
    window->load();
    EXPECT_FALSE(window->Visible());
    ASSERT_EQ(responder.messageBoxes().size(), 1);
    EXPECT_EQ(responder.messageBoxes()[0].buttons, vbCritical);
    EXPECT_TRUE(responder.messageBoxes()[0].prompt.contains(QStringLiteral("créer l'objet")))
        << responder.messageBoxes()[0].prompt.toStdString();
    EXPECT_TRUE(shell.calls().isEmpty());
    // The lists were filled before the presentation failed.
    EXPECT_EQ(window->lst_themes->List(0), QStringLiteral("Maison"));
}

TEST_F(Presentation, BroughtForwardTheWindowIsShownWithTheFocusAsByTheTrayIcon) {
    window->load();
    ASSERT_TRUE(window->Visible());
    QWidget other;
    other.show();
    auto focusOn = [](QWidget* widget) {
        return QTest::qWaitFor(
            [widget] { return QGuiApplication::focusWindow() == widget->windowHandle(); });
    };
    auto focusElsewhere = [&] {
        other.activateWindow();
        return focusOn(&other);
    };

    // Hidden by "Masquer": back, with the focus.
    ASSERT_TRUE(focusElsewhere());
    QTest::mouseClick(window->cmd_masquer, Qt::LeftButton);
    ASSERT_FALSE(window->Visible());
    window->bringForward();
    EXPECT_TRUE(window->Visible());
    EXPECT_TRUE(focusOn(window.get()));

    // Shown but behind another window: it stays shown, and takes the focus
    // back. Unlike the tray icon's click, it never hides the window.
    ASSERT_TRUE(focusElsewhere());
    window->bringForward();
    EXPECT_TRUE(window->Visible());
    EXPECT_TRUE(focusOn(window.get()));

    // A dialog open above the window is what gets the focus.
    QWidget dialog;
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    ASSERT_TRUE(focusElsewhere());
    window->bringForward();
    EXPECT_TRUE(focusOn(&dialog));

    // Minimised by the window manager, the dialog is brought back too.
    dialog.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isMinimized(); }));
    window->bringForward();
    EXPECT_FALSE(dialog.isMinimized());
    EXPECT_TRUE(focusOn(&dialog));
    dialog.hide();

    // And so is the window itself.
    window->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMinimized(); }));
    window->bringForward();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(focusOn(window.get()));

    // An unloaded window is not loaded again.
    int loads = 0;
    window->Load.connect([&loads] { ++loads; });
    window->unload();
    window->bringForward();
    EXPECT_FALSE(window->Visible());
    EXPECT_FALSE(window->Loaded());
    EXPECT_EQ(loads, 0);
}

TEST_F(Presentation, AWindowTallerThanTheScreenRestsWithItsTopEdgeOnTheScreen) {
    // 800 pixels on a screen of 768: centred, its top edge would be 16 pixels
    // above the screen, with nothing to move it by.
    window->setClientSize(9000, 12000);
    window->load();
    ASSERT_TRUE(window->Visible());
    EXPECT_EQ(window->Top(), 0);
    // The slide is the same as ever.
    EXPECT_EQ(window->Left(), 3000);
}

TEST_F(Presentation, TheTrayIconBringsBackWhatTheWindowManagerMinimised) {
    window->load();
    ASSERT_TRUE(window->Visible());
    Event& click = window->Icone->event(zorbinControl::Click);
    auto focusOn = [](QWidget* widget) {
        return QTest::qWaitFor(
            [widget] { return QGuiApplication::focusWindow() == widget->windowHandle(); });
    };

    // The window minimised: shown, yet not on the screen. The click brings it
    // back with the focus instead of hiding it.
    window->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMinimized(); }));
    click.raise();
    EXPECT_TRUE(window->Visible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(focusOn(window.get()));
    // Back on the screen, the next click hides it as usual.
    click.raise();
    EXPECT_FALSE(window->Visible());
    click.raise();
    ASSERT_TRUE(window->Visible());

    // A dialog open above the window minimised: the click brings it back and
    // gives it the focus, and the window stays.
    QWidget dialog;
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    dialog.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isMinimized(); }));
    click.raise();
    EXPECT_TRUE(window->Visible());
    EXPECT_FALSE(dialog.isMinimized());
    EXPECT_TRUE(focusOn(&dialog));

    // Shown again from hidden while the dialog is open, the window hands the
    // focus on to the dialog, which is what waits for the user.
    window->hide();
    ASSERT_FALSE(window->Visible());
    click.raise();
    EXPECT_TRUE(window->Visible());
    EXPECT_TRUE(focusOn(&dialog));
    dialog.hide();
}

TEST_F(Presentation, WithADialogOpenTheTrayIconBringsItForwardAndNeverHidesTheWindow) {
    window->load();
    ASSERT_TRUE(window->Visible());
    Event& click = window->Icone->event(zorbinControl::Click);
    QWidget other;
    other.show();
    auto focusOn = [](QWidget* widget) {
        return QTest::qWaitFor(
            [widget] { return QGuiApplication::focusWindow() == widget->windowHandle(); });
    };

    Form dialog;
    dialog.setCaption(QStringLiteral("Ajouter un mémo"));
    dialog.setClientSize(4500, 3000);
    int clicks = 0;
    responder.formActions << [&](Form& shown) {
        ASSERT_EQ(shown.windowModality(), Qt::WindowModal);
        // Twice: a toggle would hide the window on one of the two clicks,
        // leaving the dialog alone on the screen.
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            other.activateWindow();
            ASSERT_TRUE(focusOn(&other));
            click.raise();
            ++clicks;
            EXPECT_TRUE(window->Visible());
            EXPECT_TRUE(shown.isVisible());
            EXPECT_TRUE(focusOn(&shown));
        }
        shown.unload();
    };
    dialog.Show(Form::vbModal, window.get());
    EXPECT_EQ(clicks, 2);

    // The dialog gone, the click toggles the window as before.
    click.raise();
    EXPECT_FALSE(window->Visible());
    click.raise();
    EXPECT_TRUE(window->Visible());
}

TEST_F(Presentation, StartedHiddenTheIconComesUpAndTheFirstShowSlidesIn) {
    // Through the tray icon, or as a later start asks.
    const QList<std::pair<const char*, std::function<void(frm_main&)>>> firstShows{
        {"toggle", [](frm_main& shown) { shown.toggle(); }},
        {"tray icon", [](frm_main& shown) { shown.Icone->event(zorbinControl::Click).raise(); }},
        {"brought forward", [](frm_main& shown) { shown.bringForward(); }},
    };
    for (const auto& [name, show] : firstShows) {
        SCOPED_TRACE(name);
        seen.clear();
        readings = 0;
        shell.clear();
        window = std::make_unique<frm_main>();
        window->setClientSize(9000, 7560);
        window->setStartHidden(true);
        useClock(36000, 1.0 / 64);
        window->load();
        EXPECT_TRUE(window->Presented());
        EXPECT_FALSE(window->Visible());
        EXPECT_EQ(readings, 0) << "a slide ran";
        // The icon and its tip are up all the same.
        ASSERT_EQ(shell.calls().size(), 1);
        EXPECT_EQ(shell.calls()[0].message, 0u); // NIM_ADD
        EXPECT_TRUE(ShellRecorder::tip(shell.calls()[0].record).startsWith("Tarvelle\nClic"));

        show(*window);
        ASSERT_TRUE(window->Visible());
        QList<float> expected = steps(-9000, 3180);
        expected.removeLast();
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(window->Left(), 3000);
        EXPECT_EQ(window->Top(), onScreen(std::floor((11520 - window->Height()) / 2)));

        // Once in, the window is shown and hidden as ever, with no slide.
        const int slid = readings;
        window->toggle();
        EXPECT_FALSE(window->Visible());
        window->toggle();
        EXPECT_TRUE(window->Visible());
        EXPECT_EQ(window->Left(), 3000);
        EXPECT_EQ(readings, slid);
        window->hide();
        Clock::resetSource();
        window.reset();
    }
}

TEST_F(Presentation, StartedHiddenAndNeverShownTheWindowIsShownAgainToSlideOut) {
    window->setStartHidden(true);
    window->load();
    ASSERT_FALSE(window->Visible());
    useClock(36000, 1.0 / 64);
    window->unload();
    // Shown where it waits, beyond the left edge, then from the centre out.
    QList<float> expected{-9000};
    expected += steps(3180, 15360);
    expected.removeLast();
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(window->Visible());
}

TEST_F(Presentation, AToggleAsksNothingOfAWindowThatIsNotUp) {
    // Not loaded yet.
    window->toggle();
    EXPECT_FALSE(window->Visible());
    EXPECT_FALSE(window->Loaded());

    // Loaded, but the start stopped before the presentation (in a data
    // folder where the tray control was never registered): nothing to show.
    {
        TempFolder elsewhere;
        rememberAReturningUser();
        window = std::make_unique<frm_main>();
        window->load();
        ASSERT_FALSE(window->Presented());
        ASSERT_TRUE(window->Loaded());
        window->toggle();
        EXPECT_FALSE(window->Visible());
    }

    // Unloaded: not loaded again.
    window = std::make_unique<frm_main>();
    window->load();
    window->unload();
    window->toggle();
    EXPECT_FALSE(window->Visible());
    EXPECT_FALSE(window->Loaded());
}

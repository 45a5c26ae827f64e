#include "zorbin/shell/TrayKind.h"
#include "zorbin/shell/StatusNotifierTray.h"
#include "zorbin/shell/XEmbedTray.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// What a tray kind told the icon's window.
struct Heard {
    std::vector<uint32_t> messages;
    TrayKind::Notify notify() {
        return [this](uint32_t message) { messages.push_back(message); };
    }
};

// A window that passes its wheel events on to an icon, as the toolkit's
// window for an icon on an XEmbed tray does.
class PassingWindow : public QWidget {
public:
    PassingWindow(QObject* icon, const QString& name) : icon(icon) { setObjectName(name); }

protected:
    void wheelEvent(QWheelEvent* event) override { QCoreApplication::sendEvent(icon, event); }

private:
    QObject* icon;
};

// Counts the wheel events that reach an object.
class WheelCounter : public QObject {
public:
    int wheels = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        wheels += event->type() == QEvent::Wheel;
        return false;
    }
};

void click(QWidget& window, QEvent::Type type, Qt::MouseButton button) {
    QMouseEvent event(type, QPointF(4, 4), QPointF(4, 4), button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
}

const QString iconWindowName = QStringLiteral("QSystemTrayIconSys");

} // namespace

TEST(TrayKindTest, ActivationsStandForClicksUnlessTheIconsWindowTellsThem) {
    QSystemTrayIcon tray;
    auto window = std::make_unique<QWidget>();
    struct Case {
        const char* name;
        std::unique_ptr<TrayKind> kind;
        std::vector<uint32_t> heard;
    };
    Heard heard[3];
    Case cases[] = {
        {"not known yet", std::make_unique<TrayKind>(&tray, heard[0].notify()), {513, 514}},
        {"status notifier",
         std::make_unique<StatusNotifierTray>(&tray, heard[1].notify()),
         {513, 514}},
        {"XEmbed", std::make_unique<XEmbedTray>(&tray, heard[2].notify(), window.get()), {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        cases[i].kind->activated(QSystemTrayIcon::Trigger);
        EXPECT_EQ(heard[i].messages, cases[i].heard) << cases[i].name;
    }
    EXPECT_EQ(cases[2].kind->iconWindow(), window.get());
    EXPECT_EQ(cases[0].kind->iconWindow(), nullptr);
    EXPECT_EQ(cases[1].kind->iconWindow(), nullptr);

    // The tray that docked the window went with it: the toolkit's activations
    // stand for the clicks again until a new window docks.
    window.reset();
    EXPECT_EQ(cases[2].kind->iconWindow(), nullptr);
    cases[2].kind->activated(QSystemTrayIcon::Context);
    EXPECT_EQ(heard[2].messages, (std::vector<uint32_t>{516, 517}));
}

TEST(XEmbedTrayTest, PressesAndReleasesOnTheIconsWindowAreToldAsTheyCome) {
    QSystemTrayIcon tray;
    QWidget window;
    QWidget other;
    Heard heard;
    XEmbedTray kind(&tray, heard.notify(), &window);
    click(window, QEvent::MouseButtonPress, Qt::LeftButton);
    click(other, QEvent::MouseButtonPress, Qt::LeftButton);
    click(window, QEvent::MouseButtonRelease, Qt::LeftButton);
    click(window, QEvent::MouseButtonDblClick, Qt::RightButton);
    click(window, QEvent::MouseButtonRelease, Qt::MiddleButton);
    EXPECT_EQ(heard.messages, (std::vector<uint32_t>{513, 514, 518, 520}));
}

TEST(XEmbedTrayTest, OnlyAWindowOfTheToolkitsThatAnswersForTheIconIsItsOwn) {
    QSystemTrayIcon tray;
    QSystemTrayIcon otherTray;
    WheelCounter reached;
    tray.installEventFilter(&reached);
    QWidget parent;
    struct Case {
        const char* name;
        std::unique_ptr<QWidget> window;
        bool own;
    };
    Case cases[] = {
        {"its own", std::make_unique<PassingWindow>(&tray, iconWindowName), true},
        {"another icon's", std::make_unique<PassingWindow>(&otherTray, iconWindowName), false},
        {"named otherwise", std::make_unique<PassingWindow>(&tray, QStringLiteral("x")), false},
        {"that answers nothing", std::make_unique<QWidget>(), false},
    };
    cases[3].window->setObjectName(iconWindowName);
    for (const Case& c : cases)
        EXPECT_EQ(XEmbedTray::isIconWindow(&tray, c.window.get()), c.own) << c.name;
    PassingWindow child(&tray, iconWindowName);
    child.setParent(&parent);
    EXPECT_FALSE(XEmbedTray::isIconWindow(&tray, &child)) << "not a window";
    // The question and its answer go no further than the asking.
    EXPECT_EQ(reached.wheels, 0);
}

TEST(StatusNotifierTrayTest, TheHiddenMenuTellsOfARightClickOnceUntilItComesBack) {
    QSystemTrayIcon tray;
    tray.setToolTip(QStringLiteral("Tarvelle\nmémos"));
    Heard heard;
    auto kind = std::make_unique<StatusNotifierTray>(&tray, heard.notify());
    QPointer<QMenu> menu = tray.contextMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    QAction* entry = menu->actions().first();
    EXPECT_EQ(entry->text(), QStringLiteral("Tarvelle"));
    EXPECT_FALSE(entry->isVisible());
    EXPECT_FALSE(entry->isEnabled());

    emit menu->aboutToShow();
    EXPECT_EQ(heard.messages, (std::vector<uint32_t>{516, 517}));
    // Out once the request is answered, so that a host that opened it takes
    // it down; asked again meanwhile, it tells nothing more.
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->actions().isEmpty(); }, 5000));
    emit menu->aboutToShow();
    EXPECT_EQ(heard.messages.size(), 2u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->actions().size() == 1; }, 5000));
    emit menu->aboutToShow();
    EXPECT_EQ(heard.messages, (std::vector<uint32_t>{516, 517, 516, 517}));

    kind->tipChanged(QStringLiteral("Deux\nlignes"));
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Deux"));

    // Another kind of tray takes over: the menu goes from the icon.
    kind.reset();
    EXPECT_EQ(tray.contextMenu(), nullptr);
    EXPECT_TRUE(menu.isNull());
}

// Drives libshell32.so as the control library does, loaded at run time, against
// a real XEmbed tray; run under with-display.sh --tray.
#include "ShellTestSupport.h"
#include "com/PictureHandles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

[[maybe_unused]] const auto* const shellLibrary =
    ::testing::AddGlobalTestEnvironment(new ShellLibraryRequired);

} // namespace

namespace {

struct DockedWindow {
    QString id;
    QRect geometry; // on the screen
    bool placed;    // laid out inside the panel (the tray moves a new icon in after docking it)
};

// This program's windows below the tray's panel window, read from the server.
QList<DockedWindow> dockedWindows() {
    // A window that goes while the tree is walked fails the walk: walk again.
    std::optional<QString> tree;
    for (int attempt = 0; attempt < 10 && !tree; ++attempt)
        tree = tryRun(u"xwininfo"_qs, {u"-root"_qs, u"-tree"_qs});
    EXPECT_TRUE(tree) << "xwininfo -root -tree";
    const QStringList lines = tree.value_or(QString()).split(u'\n');
    static const QRegularExpression line(
        uR"re(^(\s*)(0x[0-9a-f]+) "([^"]*)".*\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)re"_qs);
    const QString ours = QCoreApplication::applicationName();
    QList<DockedWindow> found;
    qsizetype panelIndent = -1;
    QRect panel;
    for (const QString& text : lines) {
        const auto match = line.match(text);
        if (!match.hasMatch())
            continue;
        const qsizetype indent = match.capturedLength(1);
        const QRect geometry(match.captured(6).toInt(), match.captured(7).toInt(),
                             match.captured(4).toInt(), match.captured(5).toInt());
        if (text.contains(u"(\"panel\" \"trayer\")"_qs)) {
            panelIndent = indent;
            panel = geometry;
            continue;
        }
        if (panelIndent < 0)
            continue;
        if (indent <= panelIndent) {
            panelIndent = -1;
            continue;
        }
        if (match.captured(3) == ours)
            found.append({match.captured(2), geometry, panel.contains(geometry)});
    }
    return found;
}

QList<DockedWindow> waitForDocked(qsizetype count, int milliseconds = 5000) {
    QList<DockedWindow> windows;
    (void)QTest::qWaitFor(
        [&] {
            windows = dockedWindows();
            return windows.size() == count &&
                   std::all_of(windows.cbegin(), windows.cend(),
                               [](const DockedWindow& window) { return window.placed; });
        },
        milliseconds);
    return windows;
}

QImage screenshot(const QString& name) {
    const QString folder = QStringLiteral(SHELL_ARTIFACTS);
    QDir().mkpath(folder);
    const QString path = folder + u'/' + name;
    // Taken aside and then put in place, so that runs side by side never read
    // each other's half-written shot.
    const QString taking =
        folder + u"/taking-"_qs + QString::number(QCoreApplication::applicationPid()) + u".png"_qs;
    run(u"import"_qs, {u"-window"_qs, u"root"_qs, taking});
    QImage image(taking);
    QFile::remove(path);
    QFile::rename(taking, path);
    EXPECT_FALSE(image.isNull()) << path.toStdString();
    return image;
}

// Share of the pixels of an area that are near a colour.
double shareOf(const QImage& image, const QRect& area, QColor colour) {
    int near = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (qAbs(pixel.red() - colour.red()) + qAbs(pixel.green() - colour.green()) +
                    qAbs(pixel.blue() - colour.blue()) <
                60)
                ++near;
        }
    return double(near) / (area.width() * area.height());
}

QIcon squareIcon(QColor colour) {
    QPixmap pixmap(22, 22);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

void pointAt(const DockedWindow& window) {
    // Two moves inside the window, so that it sees the pointer move.
    run(u"xdotool"_qs, {u"mousemove"_qs, u"--window"_qs, window.id, u"4"_qs, u"4"_qs});
    run(u"xdotool"_qs, {u"mousemove"_qs, u"--window"_qs, window.id, u"8"_qs, u"8"_qs});
}

// Clicks the docked icon and returns what its window heard.
std::vector<int> clickAndListen(Recorder& target, const DockedWindow& window, int button,
                                int repeat, size_t expected) {
    // Well apart from any earlier click, which would make this one a double.
    QTest::qWait(600);
    pointAt(window);
    target.moves.clear();
    run(u"xdotool"_qs, {u"click"_qs, u"--repeat"_qs, QString::number(repeat), u"--delay"_qs,
                        u"80"_qs, QString::number(button)});
    (void)QTest::qWaitFor([&] { return target.moves.size() >= expected; }, 3000);
    QTest::qWait(150); // and nothing more
    return target.moves;
}

// Presses and releases the left button apart, on the docked icon, and returns
// what its window heard after the press alone, then after the release.
std::pair<std::vector<int>, std::vector<int>> pressThenRelease(Recorder& target,
                                                               const DockedWindow& window) {
    QTest::qWait(600);
    pointAt(window);
    target.moves.clear();
    run(u"xdotool"_qs, {u"mousedown"_qs, u"1"_qs});
    (void)QTest::qWaitFor([&] { return !target.moves.empty(); }, 3000);
    QTest::qWait(300); // and nothing more until the release
    const std::vector<int> pressed = target.moves;
    run(u"xdotool"_qs, {u"mouseup"_qs, u"1"_qs});
    (void)QTest::qWaitFor([&] { return target.moves.size() >= 2; }, 3000);
    return {pressed, target.moves};
}

QString tooltipOver(const DockedWindow& window) {
    run(u"xdotool"_qs, {u"mousemove"_qs, u"600"_qs, u"600"_qs});
    (void)QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000);
    pointAt(window);
    (void)QTest::qWaitFor([] { return QToolTip::isVisible(); }, 4000);
    return QToolTip::text();
}

// The notification area ended, as a crash ends a panel; it runs again once
// the test is over, whatever its end, so that the next test finds it.
class TrayAway {
public:
    // Away once this program has seen the tray go, not only once it ended.
    TrayAway()
        : away(endTrayHost() &&
               QTest::qWaitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 10000)) {}
    ~TrayAway() { comeBack(); }
    TrayAway(const TrayAway&) = delete;
    TrayAway& operator=(const TrayAway&) = delete;

    bool isAway() const { return away; }
    // Starts it again; true once it is there to take icons.
    bool comeBack() {
        if (away && startTrayHost())
            away = false;
        return !away &&
               QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000);
    }

private:
    bool away;
};

} // namespace

TEST(ShellTrayTest, LibraryExportsTheCall) {
    ASSERT_NE(shellNotifyIcon(), nullptr);
}

TEST(ShellTrayTest, IconDocksShowsItsPictureTipAndTellsClicks) {
    ASSERT_NE(shellNotifyIcon(), nullptr);
    Recorder target;
    const uint32_t yellow = com::PictureHandles::add(squareIcon(QColor(255, 220, 0)));
    const QString tip = u"Tarvelle\nCliquez pour afficher ou masquer les mémos"_qs;
    Record record(target, 101, NIF_MESSAGE | NIF_ICON | NIF_TIP, tip, yellow);
    ASSERT_NE(record.call(NIM_ADD), 0);

    QList<DockedWindow> docked = waitForDocked(1);
    ASSERT_EQ(docked.size(), 1);
    const DockedWindow icon = docked.first();
    QTest::qWait(300); // painted
    const QImage shot = screenshot(u"shell-tray.png"_qs);
    EXPECT_GT(shareOf(shot, icon.geometry, QColor(255, 220, 0)), 0.3)
        << "icon at " << icon.geometry.x() << "," << icon.geometry.y();

    EXPECT_EQ(clickAndListen(target, icon, 1, 1, 2), (std::vector<int>{513, 514}));
    EXPECT_EQ(clickAndListen(target, icon, 3, 1, 2), (std::vector<int>{516, 517}));
    EXPECT_EQ(clickAndListen(target, icon, 2, 1, 2), (std::vector<int>{519, 520}));
    EXPECT_EQ(clickAndListen(target, icon, 1, 2, 4), (std::vector<int>{513, 514, 515, 514}));
    EXPECT_EQ(clickAndListen(target, icon, 3, 2, 4), (std::vector<int>{516, 517, 518, 517}));

    // The release is told when the button comes up, not with the press.
    const auto [pressed, released] = pressThenRelease(target, icon);
    EXPECT_EQ(pressed, (std::vector<int>{513}));
    EXPECT_EQ(released, (std::vector<int>{513, 514}));

    EXPECT_EQ(tooltipOver(icon), tip);
    screenshot(u"shell-tray-tip.png"_qs);
    record.data.uFlags = NIF_TIP;
    record.setTip(u"Deux\nlignes à présent"_qs);
    ASSERT_NE(record.call(NIM_MODIFY), 0);
    EXPECT_EQ(tooltipOver(icon), u"Deux\nlignes à présent"_qs);
    run(u"xdotool"_qs, {u"mousemove"_qs, u"600"_qs, u"600"_qs});

    const uint32_t blue = com::PictureHandles::add(squareIcon(QColor(0, 60, 255)));
    record.data.uFlags = NIF_ICON;
    record.data.hIcon = blue;
    ASSERT_NE(record.call(NIM_MODIFY), 0);
    QTest::qWait(300);
    const QImage changed = screenshot(u"shell-tray-modified.png"_qs);
    EXPECT_GT(shareOf(changed, icon.geometry, QColor(0, 60, 255)), 0.3);

    ASSERT_NE(record.call(NIM_DELETE), 0);
    EXPECT_TRUE(waitForDocked(0).isEmpty());
    EXPECT_EQ(record.call(NIM_DELETE), 0);
    EXPECT_EQ(record.call(NIM_MODIFY), 0);
    com::PictureHandles::remove(yellow);
    com::PictureHandles::remove(blue);
}

TEST(ShellTrayTest, OneIconPerWindowAndIdentifier) {
    Recorder target;
    Recorder other;
    Record first(target, 5, NIF_MESSAGE | NIF_TIP, u"un"_qs);
    Record second(target, 6, NIF_MESSAGE | NIF_TIP, u"deux"_qs);
    Record third(other, 5, NIF_MESSAGE | NIF_TIP, u"trois"_qs);
    ASSERT_NE(first.call(NIM_ADD), 0);
    EXPECT_EQ(first.call(NIM_ADD), 0);
    EXPECT_EQ(waitForDocked(1).size(), 1);
    EXPECT_NE(second.call(NIM_ADD), 0);
    EXPECT_NE(third.call(NIM_ADD), 0);
    const QList<DockedWindow> docked = waitForDocked(3);
    EXPECT_EQ(docked.size(), 3);
    // A click on each icon reaches its own window once, and no other.
    int targetIcons = 0;
    int otherIcons = 0;
    for (const DockedWindow& icon : docked) {
        other.moves.clear();
        const std::vector<int> heard = clickAndListen(target, icon, 1, 1, 2);
        const std::vector<int> click{513, 514};
        EXPECT_TRUE((heard == click && other.moves.empty()) ||
                    (heard.empty() && other.moves == click))
            << heard.size() << " and " << other.moves.size() << " messages";
        targetIcons += heard == click;
        otherIcons += other.moves == click;
    }
    EXPECT_EQ(targetIcons, 2);
    EXPECT_EQ(otherIcons, 1);
    EXPECT_NE(second.call(NIM_DELETE), 0);
    EXPECT_NE(first.call(NIM_DELETE), 0);
    EXPECT_NE(third.call(NIM_DELETE), 0);
    EXPECT_TRUE(waitForDocked(0).isEmpty());
}

TEST(ShellTrayTest, AddForNoWindowFails) {
    Recorder target;
    Record record(target, 1, NIF_MESSAGE | NIF_TIP, u"x"_qs);
    for (const uint32_t window : {0u, 0x7FFFFFFu}) {
        record.data.hWnd = window;
        EXPECT_EQ(record.call(NIM_ADD), 0) << window;
    }
    EXPECT_TRUE(dockedWindows().isEmpty());
}

TEST(ShellTrayTest, WithoutPictureTheIconStillDocksAndTellsOnlyOnceAskedTo) {
    Recorder target;
    Record record(target, 101, NIF_TIP, u"Sans image"_qs);
    ASSERT_NE(record.call(NIM_ADD), 0);
    const QList<DockedWindow> docked = waitForDocked(1);
    ASSERT_EQ(docked.size(), 1);
    QTest::qWait(300);
    const QImage shot = screenshot(u"shell-tray-blank.png"_qs);
    // An empty place in the panel: its grey shows through, no black hole.
    EXPECT_LT(shareOf(shot, docked.first().geometry, Qt::black), 0.1);

    // No callback message was asked for: clicks reach nobody.
    EXPECT_TRUE(clickAndListen(target, docked.first(), 1, 1, 1).empty());
    record.data.uFlags = NIF_MESSAGE;
    ASSERT_NE(record.call(NIM_MODIFY), 0);
    EXPECT_EQ(clickAndListen(target, docked.first(), 1, 1, 2), (std::vector<int>{513, 514}));
    ASSERT_NE(record.call(NIM_DELETE), 0);
    EXPECT_TRUE(waitForDocked(0).isEmpty());
}

TEST(ShellTrayTest, IconComesBackWithItsPictureTipAndClicksWhenTheTrayRestarts) {
    Recorder target;
    const uint32_t yellow = com::PictureHandles::add(squareIcon(QColor(255, 220, 0)));
    Record record(target, 101, NIF_MESSAGE | NIF_ICON | NIF_TIP, u"Tarvelle\nmémos"_qs, yellow);
    ASSERT_NE(record.call(NIM_ADD), 0);
    ASSERT_EQ(waitForDocked(1).size(), 1);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        TrayAway tray;
        ASSERT_TRUE(tray.isAway());
        EXPECT_TRUE(waitForDocked(0).isEmpty());
        // Meanwhile the icon is still the window's own: it takes a new tip,
        // and a second add for it is refused as ever.
        const QString tip = u"Tarvelle\nde retour (%1)"_qs.arg(round);
        record.data.uFlags = NIF_TIP;
        record.setTip(tip);
        EXPECT_NE(record.call(NIM_MODIFY), 0);
        record.data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        EXPECT_EQ(record.call(NIM_ADD), 0);

        ASSERT_TRUE(tray.comeBack());
        const QList<DockedWindow> docked = waitForDocked(1, 10000);
        ASSERT_EQ(docked.size(), 1);
        const DockedWindow icon = docked.first();
        QTest::qWait(300); // painted
        const QImage shot = screenshot(u"shell-tray-back-%1.png"_qs.arg(round));
        EXPECT_GT(shareOf(shot, icon.geometry, QColor(255, 220, 0)), 0.3);

        // Presses and releases are told apart as before the restart, and a
        // right click leaves nothing open that would take the next click.
        const auto [pressed, released] = pressThenRelease(target, icon);
        EXPECT_EQ(pressed, (std::vector<int>{513}));
        EXPECT_EQ(released, (std::vector<int>{513, 514}));
        EXPECT_EQ(clickAndListen(target, icon, 3, 1, 2), (std::vector<int>{516, 517}));
        EXPECT_EQ(clickAndListen(target, icon, 1, 1, 2), (std::vector<int>{513, 514}));
        EXPECT_EQ(tooltipOver(icon), tip);
        screenshot(u"shell-tray-back-tip-%1.png"_qs.arg(round));
        run(u"xdotool"_qs, {u"mousemove"_qs, u"600"_qs, u"600"_qs});
    }

    ASSERT_NE(record.call(NIM_DELETE), 0);
    EXPECT_TRUE(waitForDocked(0).isEmpty());
    com::PictureHandles::remove(yellow);
}

TEST(ShellTrayTest, IconRefusedForWantOfATrayShowsWhenOneComes) {
    TrayAway tray;
    ASSERT_TRUE(tray.isAway());
    const uint32_t yellow = com::PictureHandles::add(squareIcon(QColor(255, 220, 0)));
    const uint32_t blue = com::PictureHandles::add(squareIcon(QColor(0, 60, 255)));
    const QString tip = u"Tarvelle\nen attente"_qs;

    Recorder target;
    Record record(target, 101, NIF_MESSAGE | NIF_ICON | NIF_TIP, tip, yellow);
    EXPECT_EQ(record.call(NIM_ADD), 0);
    // Not the window's own: it can be neither changed nor removed.
    Record change = record;
    change.data.uFlags = NIF_TIP | NIF_ICON;
    change.data.hIcon = blue;
    change.setTip(u"changé"_qs);
    EXPECT_EQ(change.call(NIM_MODIFY), 0);
    // Refused icons that were taken back, or whose window went, never show.
    Recorder other;
    Record withdrawn(other, 101, NIF_MESSAGE | NIF_ICON | NIF_TIP, u"retiré"_qs, blue);
    EXPECT_EQ(withdrawn.call(NIM_ADD), 0);
    EXPECT_EQ(withdrawn.call(NIM_DELETE), 0);
    {
        Recorder gone;
        Record orphan(gone, 101, NIF_MESSAGE | NIF_ICON | NIF_TIP, u"orphelin"_qs, blue);
        EXPECT_EQ(orphan.call(NIM_ADD), 0);
    }

    ASSERT_TRUE(tray.comeBack());
    QList<DockedWindow> docked = waitForDocked(1, 10000);
    ASSERT_EQ(docked.size(), 1);
    QTest::qWait(500); // and no other
    EXPECT_EQ(dockedWindows().size(), 1);
    const DockedWindow icon = docked.first();
    const QImage shot = screenshot(u"shell-tray-late.png"_qs);
    EXPECT_GT(shareOf(shot, icon.geometry, QColor(255, 220, 0)), 0.3);
    EXPECT_EQ(tooltipOver(icon), tip);
    run(u"xdotool"_qs, {u"mousemove"_qs, u"600"_qs, u"600"_qs});
    const auto [pressed, released] = pressThenRelease(target, icon);
    EXPECT_EQ(pressed, (std::vector<int>{513}));
    EXPECT_EQ(released, (std::vector<int>{513, 514}));
    EXPECT_EQ(clickAndListen(target, icon, 3, 1, 2), (std::vector<int>{516, 517}));
    EXPECT_EQ(clickAndListen(target, icon, 1, 1, 2), (std::vector<int>{513, 514}));

    // A new add makes it the window's own, as it now asks, with no second icon.
    record.data.hIcon = blue;
    ASSERT_NE(record.call(NIM_ADD), 0);
    docked = waitForDocked(1);
    ASSERT_EQ(docked.size(), 1);
    QTest::qWait(300); // painted
    EXPECT_GT(shareOf(screenshot(u"shell-tray-late-added.png"_qs), docked.first().geometry,
                      QColor(0, 60, 255)),
              0.3);
    EXPECT_NE(change.call(NIM_MODIFY), 0);
    EXPECT_EQ(tooltipOver(docked.first()), u"changé"_qs);
    run(u"xdotool"_qs, {u"mousemove"_qs, u"600"_qs, u"600"_qs});
    ASSERT_NE(record.call(NIM_DELETE), 0);
    EXPECT_TRUE(waitForDocked(0).isEmpty());
    com::PictureHandles::remove(yellow);
    com::PictureHandles::remove(blue);
}

TEST(ShellTrayTest, IconGoesWithItsWindow) {
    auto target = std::make_unique<Recorder>();
    Record record(*target, 101, NIF_MESSAGE | NIF_TIP, u"x"_qs);
    ASSERT_NE(record.call(NIM_ADD), 0);
    ASSERT_EQ(waitForDocked(1).size(), 1);
    target.reset();
    EXPECT_TRUE(waitForDocked(0).isEmpty());
    EXPECT_EQ(record.call(NIM_DELETE), 0);
}

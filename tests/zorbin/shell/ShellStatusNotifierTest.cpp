// Drives libshell32.so on a desktop whose notification area is a
// StatusNotifierItem host on the session bus, with no XEmbed tray; run under
// dbus-run-session and with-display.sh, with the fake watcher beside it.
#include "ShellTestSupport.h"
#include "com/PictureHandles.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Initialising this variable adds the environment before main runs the tests. GoogleTest owns the
// object from then on, and the pointer itself is not read, hence maybe_unused.
[[maybe_unused]] const auto* const shellLibrary =
    ::testing::AddGlobalTestEnvironment(new ShellLibraryRequired);

} // namespace

namespace {

QString callObject(const QString& item, const QString& path, const QString& method,
                   const QStringList& arguments) {
    // The "--" ends the options, so that an argument such as the -1 given to GetLayout is not read
    // as one. A call that fails makes run() fail the test and return an empty string.
    return run(u"gdbus"_qs,
               QStringList{u"call"_qs, u"--session"_qs, u"--dest"_qs, item, u"--object-path"_qs,
                           path, u"--method"_qs, method, u"--"_qs} +
                   arguments);
}

QString callItem(const QString& item, const QString& method, const QStringList& arguments) {
    return callObject(item, u"/StatusNotifierItem"_qs, method, arguments);
}

// gdbus prints the reply as a tuple, "(true,)" or "(false,)". A failed call gives an empty string
// and so reads as no owner, besides failing the test.
bool nameHasOwner(const QString& name) {
    return run(u"gdbus"_qs, {u"call"_qs, u"--session"_qs, u"--dest"_qs, u"org.freedesktop.DBus"_qs,
                             u"--object-path"_qs, u"/org/freedesktop/DBus"_qs, u"--method"_qs,
                             u"org.freedesktop.DBus.NameHasOwner"_qs, name})
               .trimmed() == u"(true,)"_qs;
}

// A watcher of the fake kind, running; ends with the object.
class Watcher {
public:
    // The watcher prints "ready" after it has taken its name on the bus, so an icon added from
    // then on finds it. A constructor cannot stop a test with ASSERT; the outcome is left in
    // `ready`, which the tests check first.
    Watcher() {
        process.start(QStringLiteral(FAKE_WATCHER), {});
        ready = QTest::qWaitFor([&] { return process.canReadLine(); }, 10000) &&
                process.readLine().trimmed() == "ready";
    }
    // With the process dead the bus takes the watcher's name back. That can happen a little after
    // this returns, so a test that needs the name free has to wait for it.
    ~Watcher() {
        process.kill();
        process.waitForFinished();
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // The items that registered, as they did, once there are `count`.
    QStringList items(qsizetype count) {
        (void)QTest::qWaitFor(
            [&] {
                // Lines add up over the calls, so `count` is the total since this watcher started:
                // after items(1), items(2) waits for one more. "item " is five characters, and
                // mid(5) leaves the service name.
                while (process.canReadLine()) {
                    const QString line = QString::fromUtf8(process.readLine().trimmed());
                    if (line.startsWith(u"item "_qs))
                        registered.append(line.mid(5));
                }
                return registered.size() >= count;
            },
            10000);
        // After ten seconds this may be shorter than asked for, so callers check the size before
        // they index it.
        return registered;
    }

    bool ready = false;

private:
    QProcess process;
    QStringList registered;
};

// Earlier moves are cleared first, so the result belongs to this click alone. If fewer than two
// messages come within three seconds, what did come is returned and the caller's comparison fails.
std::vector<int> activate(Recorder& target, const QString& item) {
    target.moves.clear();
    callItem(item, u"org.kde.StatusNotifierItem.Activate"_qs, {u"0"_qs, u"0"_qs});
    (void)QTest::qWaitFor([&] { return target.moves.size() >= 2; }, 3000);
    // The wait above ends at the second message; this pause gives a surplus one time to arrive and
    // spoil the comparison.
    QTest::qWait(100);
    return target.moves;
}

// The same for a right click, made by asking for the menu: entry 0 is the root of a menu in the
// dbusmenu protocol.
std::vector<int> askForMenu(Recorder& target, const QString& item) {
    target.moves.clear();
    callObject(item, u"/MenuBar"_qs, u"com.canonical.dbusmenu.AboutToShow"_qs, {u"0"_qs});
    (void)QTest::qWaitFor([&] { return target.moves.size() >= 2; }, 1000);
    QTest::qWait(50);
    return target.moves;
}

// The reply is the text gdbus prints, where a line break inside a string appears as a backslash
// and an n. The tests therefore search for "\\n".
QString toolTipOf(const QString& item) {
    return callItem(item, u"org.freedesktop.DBus.Properties.Get"_qs,
                    {u"org.kde.StatusNotifierItem"_qs, u"ToolTip"_qs});
}

const QString watcherName = u"org.kde.StatusNotifierWatcher"_qs;

} // namespace

TEST(ShellStatusNotifierTest, IconRegistersWithTheWatcherAndTellsClicks) {
    ASSERT_NE(shellNotifyIcon(), nullptr);
    QProcess watcher;
    watcher.start(QStringLiteral(FAKE_WATCHER), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.canReadLine(); }, 10000));
    ASSERT_EQ(watcher.readLine().trimmed(), "ready");

    Recorder target;
    Record record(target, 101, NIF_MESSAGE | NIF_ICON | NIF_TIP, u"Tarvelle\nmémos"_qs);
    ASSERT_NE(record.call(NIM_ADD), 0);
    // The same window and identifier again: a second add of an icon already there is refused with
    // 0.
    EXPECT_EQ(record.call(NIM_ADD), 0);

    // Registration travels over the bus after NIM_ADD has returned. Waiting with qWaitFor keeps
    // this process's events running meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.canReadLine(); }, 10000));
    const QString line = QString::fromUtf8(watcher.readLine().trimmed());
    ASSERT_TRUE(line.startsWith(u"item "_qs)) << line.toStdString();
    // The service name the item registered under, used below as the destination of each call and
    // as the sign that the item still exists.
    const QString item = line.mid(5);

    const QString toolTip = callItem(item, u"org.freedesktop.DBus.Properties.Get"_qs,
                                     {u"org.kde.StatusNotifierItem"_qs, u"ToolTip"_qs});
    EXPECT_TRUE(toolTip.contains(u"Tarvelle\\nmémos"_qs)) << toolTip.toStdString();

    // Such a host reports whole clicks, never presses and releases apart.
    struct Case {
        const char* method;
        std::vector<int> moves;
    };
    // Each method must give a press and then its release, in that order. The numbers are the
    // messages as Recorder keeps them, in the X of a move.
    const Case cases[] = {
        {"org.kde.StatusNotifierItem.Activate", {513, 514}},
        {"org.kde.StatusNotifierItem.ContextMenu", {516, 517}},
        {"org.kde.StatusNotifierItem.SecondaryActivate", {519, 520}},
    };
    for (const Case& c : cases) {
        target.moves.clear();
        callItem(item, QString::fromLatin1(c.method), {u"0"_qs, u"0"_qs});
        (void)QTest::qWaitFor([&] { return target.moves.size() >= c.moves.size(); }, 3000);
        QTest::qWait(100);
        EXPECT_EQ(target.moves, c.moves) << c.method;
    }

    // Hosts that never call ContextMenu tell of a right click by asking for the
    // menu the item exports: the request is the click, and the menu's one entry
    // goes out at once so that the host takes its copy down, then comes back.
    // The entry is never shown: a host that shows what the menu holds shows
    // nothing.
    const QString menuPath = callItem(item, u"org.freedesktop.DBus.Properties.Get"_qs,
                                      {u"org.kde.StatusNotifierItem"_qs, u"Menu"_qs});
    ASSERT_TRUE(menuPath.contains(u"'/MenuBar'"_qs)) << menuPath.toStdString();
    // Parent 0 with depth -1 asks for the whole tree, and the empty list of names asks for all the
    // properties.
    auto layout = [&] {
        return callObject(item, u"/MenuBar"_qs, u"com.canonical.dbusmenu.GetLayout"_qs,
                          {u"0"_qs, u"-1"_qs, u"[]"_qs});
    };
    // Hides the function of the same name above within this test. When no click is told, as
    // expected once below, it takes the full second before returning an empty list.
    auto askForMenu = [&] {
        target.moves.clear();
        callObject(item, u"/MenuBar"_qs, u"com.canonical.dbusmenu.AboutToShow"_qs, {u"0"_qs});
        (void)QTest::qWaitFor([&] { return target.moves.size() >= 2; }, 1000);
        QTest::qWait(50);
        return target.moves;
    };
    // The quotes are part of the search: the label must be exactly the first line of the tip, and
    // 'Tarvelle\nmémos' would not match.
    EXPECT_TRUE(layout().contains(u"'Tarvelle'"_qs)) << layout().toStdString();
    EXPECT_TRUE(layout().contains(u"'visible': <false>"_qs)) << layout().toStdString();
    EXPECT_EQ(askForMenu(), (std::vector<int>{516, 517}));
    // These steps depend on their timing: the entry has to be still out here and at the request
    // that follows, and only then is its return waited for.
    EXPECT_FALSE(layout().contains(u"'Tarvelle'"_qs)) << "the entry is still there";
    EXPECT_TRUE(askForMenu().empty()) << "a request while the entry is out is no click";
    EXPECT_TRUE(QTest::qWaitFor([&] { return layout().contains(u"'Tarvelle'"_qs); }, 2000));
    EXPECT_TRUE(layout().contains(u"'visible': <false>"_qs)) << layout().toStdString();
    // Once the entry is back, a request counts as a click again.
    EXPECT_EQ(askForMenu(), (std::vector<int>{516, 517}));

    ASSERT_NE(record.call(NIM_DELETE), 0);
    // Deleting the icon must also take the item's name off the bus, which happens some time after
    // the call returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !nameHasOwner(item); }, 5000));
    watcher.kill();
    watcher.waitForFinished();
}

// A host that ends and comes back (a panel restarted) gets the items again,
// the one that was there with what changed meanwhile, and one asked for while
// there was none.
TEST(ShellStatusNotifierTest, ItemsRegisterAgainWithAWatcherThatComesBack) {
    ASSERT_NE(shellNotifyIcon(), nullptr);
    Recorder target;
    Recorder late;
    Record record(target, 101, NIF_MESSAGE | NIF_ICON | NIF_TIP, u"Tarvelle\nmémos"_qs);
    Record lateRecord(late, 101, NIF_MESSAGE | NIF_ICON | NIF_TIP, u"Tarvelle\nplus tard"_qs);
    QString item;
    {
        // The inner block sets the life of the first watcher: leaving it kills the process.
        Watcher first;
        ASSERT_TRUE(first.ready);
        ASSERT_NE(record.call(NIM_ADD), 0);
        const QStringList items = first.items(1);
        ASSERT_EQ(items.size(), 1);
        item = items.first();
    }
    // Without this wait the change and the add below could still meet the first watcher, and the
    // second could fail to take the name.
    ASSERT_TRUE(QTest::qWaitFor([] { return !nameHasOwner(watcherName); }, 5000));
    // Only the tip is marked as changed. The call succeeds although no watcher is there to show
    // it.
    record.data.uFlags = NIF_TIP;
    record.setTip(u"Tarvelle\nde retour"_qs);
    EXPECT_NE(record.call(NIM_MODIFY), 0);
    // An add with no watcher returns 0, yet the icon is remembered: its item registers below
    // without another call.
    EXPECT_EQ(lateRecord.call(NIM_ADD), 0);

    Watcher second;
    ASSERT_TRUE(second.ready);
    // A new Watcher starts with an empty list, so two means that both items came to this one.
    const QStringList items = second.items(2);
    ASSERT_EQ(items.size(), 2) << items.join(u' ').toStdString();
    ASSERT_TRUE(items.contains(item));
    // The two may register in either order. The known item has kept its name, so the late one is
    // at the other index: 1 if the known one is at 0.
    const QString lateItem = items.at(items.indexOf(item) == 0 ? 1 : 0);

    EXPECT_TRUE(toolTipOf(item).contains(u"Tarvelle\\nde retour"_qs))
        << toolTipOf(item).toStdString();
    EXPECT_TRUE(toolTipOf(lateItem).contains(u"Tarvelle\\nplus tard"_qs))
        << toolTipOf(lateItem).toStdString();
    // Both icons have identifier 101 and differ by their window, so each click must reach the
    // recorder of its own icon.
    EXPECT_EQ(activate(target, item), (std::vector<int>{513, 514}));
    EXPECT_EQ(askForMenu(target, item), (std::vector<int>{516, 517}));
    EXPECT_EQ(activate(late, lateItem), (std::vector<int>{513, 514}));
    EXPECT_EQ(askForMenu(late, lateItem), (std::vector<int>{516, 517}));

    // The add that returned 0 earlier now succeeds when repeated, although the item has registered
    // in the meantime.
    EXPECT_NE(lateRecord.call(NIM_ADD), 0);
    EXPECT_NE(lateRecord.call(NIM_DELETE), 0);
    EXPECT_NE(record.call(NIM_DELETE), 0);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !nameHasOwner(item) && !nameHasOwner(lateItem); }, 5000));
}

// The program's icon installed in the icon theme goes to the host by its name,
// so that the host draws it sharp at any size, and still as pixels for a host
// that takes only those; without it installed, by its pixels alone.
TEST(ShellStatusNotifierTest, AnIconInstalledInTheThemeGoesByItsNameBesideItsPixels) {
    ASSERT_NE(shellNotifyIcon(), nullptr);
    QTemporaryDir themes;
    ASSERT_TRUE(themes.isValid());
    const QString apps = themes.path() + u"/hicolor/48x48/apps"_qs;
    ASSERT_TRUE(QDir().mkpath(apps));
    QPixmap drawing(48, 48);
    drawing.fill(Qt::darkGreen);
    ASSERT_TRUE(drawing.save(apps + u"/tarvelle-essai.png"_qs));
    // The icon theme loader learns the folders and their sizes from this index; without it the
    // drawing would not be found by name.
    QFile index(themes.path() + u"/hicolor/index.theme"_qs);
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n"
                "[48x48/apps]\nSize=48\nContext=Applications\nType=Fixed\n");
    // Closing writes the buffered text out before the theme is read.
    index.close();
    // These settings are shared by the whole process, so they are kept here and put back at the
    // end of the test.
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    const QString desktopFile = QGuiApplication::desktopFileName();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(u"hicolor"_qs);

    QPixmap picture(16, 16);
    picture.fill(Qt::red);
    // The icon's own picture is 16 pixels wide and the theme's drawing 48, so the size alone tells
    // which of them was sent.
    const uint32_t handle = com::PictureHandles::add(QIcon(picture));
    Watcher watcher;
    ASSERT_TRUE(watcher.ready);
    struct Case {
        const char* desktopFile;
        const char* iconName;
        // The pixels: the theme's drawing, or else the icon's own picture.
        const char* pixels;
    };
    // A name the theme has, a name it lacks and no name at all. The pixels are recognised by the
    // width and height that open each picture in the printed reply, as in "(48, 48, ".
    const Case cases[] = {
        {"tarvelle-essai", "tarvelle-essai", "(48, 48, "},
        {"tarvelle-absent", "", "(16, 16, "},
        {"", "", "(16, 16, "},
    };
    qsizetype registered = 0;
    for (const Case& c : cases) {
        QGuiApplication::setDesktopFileName(QString::fromUtf8(c.desktopFile));
        Recorder target;
        Record record(target, 101, NIF_MESSAGE | NIF_ICON | NIF_TIP, u"Tarvelle"_qs, handle);
        ASSERT_NE(record.call(NIM_ADD), 0);
        // The watcher's list keeps deleted items, so the count grows with each case: the third
        // waits for three entries and takes the last as its own.
        const QStringList items = watcher.items(++registered);
        ASSERT_EQ(items.size(), registered);
        const QString item = items.last();
        auto property = [&](const QString& name) {
            return callItem(item, u"org.freedesktop.DBus.Properties.Get"_qs,
                            {u"org.kde.StatusNotifierItem"_qs, name});
        };
        // The reply is a variant inside a tuple: (<'tarvelle-essai'>,) for the first case and
        // (<''>,) for the other two.
        EXPECT_EQ(property(u"IconName"_qs).trimmed(),
                  u"(<'%1'>,)"_qs.arg(QString::fromUtf8(c.iconName)))
            << c.desktopFile;
        // The printed pixels run to thousands of characters, so the message shows just the
        // beginning.
        EXPECT_TRUE(property(u"IconPixmap"_qs).contains(QString::fromUtf8(c.pixels)))
            << c.desktopFile << " " << property(u"IconPixmap"_qs).left(100).toStdString();
        ASSERT_NE(record.call(NIM_DELETE), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !nameHasOwner(item); }, 5000));
    }
    // Each icon that used the handle has been deleted by now, so the picture can go.
    com::PictureHandles::remove(handle);
    QGuiApplication::setDesktopFileName(desktopFile);
    QIcon::setThemeName(themeName);
    QIcon::setThemeSearchPaths(searchPaths);
}

// Drives libshell32.so on a desktop whose notification area is a
// StatusNotifierItem host on the session bus, with no XEmbed tray; run under
// dbus-run-session and with-display.sh, with the fake watcher beside it.
#include "NotifyIconData.h"
#include "runtime/AnsiCodePage.h"

#include <QMouseEvent>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <vector>

namespace {

using NotifyIconFunction = int32_t (*)(uint32_t, void*);

NotifyIconFunction shellNotifyIcon() {
    static NotifyIconFunction function = [] {
        void* library = dlopen("libshell32.so", RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(library, nullptr) << dlerror();
        return library ? reinterpret_cast<NotifyIconFunction>(dlsym(library, "Shell_NotifyIconA"))
                       : nullptr;
    }();
    return function;
}

class Recorder : public QWidget {
public:
    std::vector<int> moves;

protected:
    void mouseMoveEvent(QMouseEvent* event) override {
        moves.push_back(qRound(event->position().x()));
    }
};

QString run(const QStringList& command) {
    QProcess process;
    process.start(command.first(), command.mid(1));
    const bool finished =
        QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000);
    EXPECT_TRUE(finished) << command.join(' ').toStdString();
    EXPECT_EQ(process.exitCode(), 0)
        << command.join(' ').toStdString() << ": " << process.readAllStandardError().data();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString callItem(const QString& item, const QString& method, const QStringList& arguments) {
    return run(QStringList{u"gdbus"_qs, u"call"_qs, u"--session"_qs, u"--dest"_qs, item,
                           u"--object-path"_qs, u"/StatusNotifierItem"_qs, u"--method"_qs, method} +
               arguments);
}

bool nameHasOwner(const QString& name) {
    return run({u"gdbus"_qs, u"call"_qs, u"--session"_qs, u"--dest"_qs, u"org.freedesktop.DBus"_qs,
                u"--object-path"_qs, u"/org/freedesktop/DBus"_qs, u"--method"_qs,
                u"org.freedesktop.DBus.NameHasOwner"_qs, name}) == u"(true,)"_qs;
}

} // namespace

TEST(ShellStatusNotifierTest, IconRegistersWithTheWatcherAndTellsClicks) {
    ASSERT_NE(shellNotifyIcon(), nullptr);
    QProcess watcher;
    watcher.start(QStringLiteral(FAKE_WATCHER), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.canReadLine(); }, 10000));
    ASSERT_EQ(watcher.readLine().trimmed(), "ready");

    Recorder target;
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = static_cast<uint32_t>(target.winId());
    data.uID = 101;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = 512;
    std::memset(data.szTip, ' ', sizeof data.szTip);
    const QByteArray tip = vb::toAnsi(u"Tarvelle\nmémos"_qs);
    std::memcpy(data.szTip, tip.constData(), tip.size() + 1);
    ASSERT_NE(shellNotifyIcon()(NIM_ADD, &data), 0);
    EXPECT_EQ(shellNotifyIcon()(NIM_ADD, &data), 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.canReadLine(); }, 10000));
    const QString line = QString::fromUtf8(watcher.readLine().trimmed());
    ASSERT_TRUE(line.startsWith(u"item "_qs)) << line.toStdString();
    const QString item = line.mid(5);

    const QString toolTip = callItem(item, u"org.freedesktop.DBus.Properties.Get"_qs,
                                     {u"org.kde.StatusNotifierItem"_qs, u"ToolTip"_qs});
    EXPECT_TRUE(toolTip.contains(u"Tarvelle\\nmémos"_qs)) << toolTip.toStdString();

    // Such a host reports whole clicks, never presses and releases apart.
    struct Case {
        const char* method;
        std::vector<int> moves;
    };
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

    ASSERT_NE(shellNotifyIcon()(NIM_DELETE, &data), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !nameHasOwner(item); }, 5000));
    watcher.kill();
    watcher.waitForFinished();
}

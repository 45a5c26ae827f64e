/*
 * Gives the tray tests their way into the shell library and the desktop around it. Record fills a
 * notification record and passes it to Shell_NotifyIconA, which is loaded once and shared by all
 * callers; the mouse messages that come back end up in a Recorder. Command-line tools run as
 * separate processes while this one keeps handling events, so they can question icons that live
 * here. The last functions kill and restart the tray host through a process id file and a start
 * command named in the environment.
 */
#include "ShellTestSupport.h"

#include "runtime/AnsiCodePage.h"

#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>

void Recorder::mouseMoveEvent(QMouseEvent* event) {
    moves.push_back(qRound(event->position().x()));
    EXPECT_EQ(qRound(event->position().y()), 0);
}

uint32_t handleOf(QWidget& widget) {
    // Asking for winId makes Qt create the native window if there is none yet, so a hidden widget
    // gets a handle too.
    return static_cast<uint32_t>(widget.winId());
}

NOTIFYICONDATAA notifyIconRecord(uint32_t window, uint32_t id, uint32_t flags) {
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = id;
    data.uFlags = flags;
    data.uCallbackMessage = 512;
    std::memset(data.szTip, ' ', sizeof data.szTip);
    return data;
}

NotifyIconFunction shellNotifyIcon(QString* why) {
    // Kept beside the function because loading is tried once: later callers get the same null and
    // still learn the reason.
    static QString failure;
    static const NotifyIconFunction function = []() -> NotifyIconFunction {
        // By its path, as the control library finds it beside itself: a bare
        // name would be looked up in the run path of whoever calls dlopen,
        // which is the sanitizer's runtime in a sanitized build.
        void* library = dlopen(SHELL32_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            failure = QString::fromLocal8Bit(dlerror());
            return nullptr;
        }
        void* symbol = dlsym(library, "Shell_NotifyIconA");
        if (!symbol)
            failure = QString::fromLocal8Bit(dlerror());
        return reinterpret_cast<NotifyIconFunction>(symbol);
    }();
    if (why)
        *why = failure;
    return function;
}

void ShellLibraryRequired::SetUp() {
    QString why;
    ASSERT_NE(shellNotifyIcon(&why), nullptr)
        << "Shell_NotifyIconA cannot be loaded from " SHELL32_LIBRARY ": " << why.toStdString()
        << "; no test is run";
}

Record::Record(QWidget& window, uint32_t id, uint32_t flags, const QString& tip, uint32_t icon)
    : data(notifyIconRecord(handleOf(window), id, flags)) {
    data.hIcon = icon;
    setTip(tip);
}

void Record::setTip(const QString& tip) {
    // Cut to 63 bytes, as the control does, so the NUL always lands in the field.
    const QByteArray bytes = vb::toAnsi(tip).left(sizeof data.szTip - 1);
    // Cleared again so that a shorter tip leaves nothing of a longer one. "Tarvelle" puts 8 bytes,
    // a NUL at index 8 and spaces after it.
    std::memset(data.szTip, ' ', sizeof data.szTip);
    std::memcpy(data.szTip, bytes.constData(), bytes.size());
    data.szTip[bytes.size()] = '\0';
}

int32_t Record::call(uint32_t message) {
    QString why;
    const NotifyIconFunction function = shellNotifyIcon(&why);
    if (!function) {
        ADD_FAILURE() << "Shell_NotifyIconA is not loaded: " << why.toStdString();
        // The same value as a refusal by the library, so the failure added above is what tells the
        // two apart.
        return 0;
    }
    return function(message, &data);
}

std::optional<QString> tryRun(const QString& program, const QStringList& arguments,
                              QString* failure) {
    QProcess process;
    process.start(program, arguments);
    // Waits with the event loop running: a tool such as gdbus may be calling an item in this very
    // process, and a blocking wait would leave that call unanswered.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000)) {
        process.kill();
        process.waitForFinished();
        if (failure)
            *failure = u"still running"_qs;
        return std::nullopt;
    }
    // Tested before the exit status, which means nothing for a program that did not start.
    if (process.error() == QProcess::FailedToStart) {
        if (failure)
            *failure = process.errorString();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (failure)
            *failure = QString::fromLocal8Bit(process.readAllStandardError());
        return std::nullopt;
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QString run(const QString& program, const QStringList& arguments) {
    QString failure;
    const std::optional<QString> output = tryRun(program, arguments, &failure);
    EXPECT_TRUE(output) << program.toStdString() << " " << arguments.join(' ').toStdString() << ": "
                        << failure.toStdString();
    return output.value_or(QString());
}

namespace {

QString trayHostPidFile() {
    return qEnvironmentVariable("TRAY_HOST_PIDFILE");
}

// A process that has ended but is not yet waited for counts as gone.
bool running(qint64 pid) {
    QFile stat(u"/proc/%1/stat"_qs.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The name in parentheses may itself hold spaces or parentheses, so the fields are counted
    // after the last ')': "12 (a b) Z 1" gives "Z", the state, first.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 1).trimmed().split(' ');
    return !fields.isEmpty() && fields.first() != "Z";
}

} // namespace

bool endTrayHost() {
    QFile file(trayHostPidFile());
    EXPECT_TRUE(file.open(QIODevice::ReadWrite)) << "TRAY_HOST_PIDFILE";
    const qint64 pid = file.readAll().trimmed().toLongLong();
    // An empty file reads as 0 and means no host is left to end. The test also keeps 0 and
    // negative numbers from kill(), which would signal whole groups of processes.
    if (pid <= 0)
        return true;
    kill(pid_t(pid), SIGKILL);
    const bool gone = QTest::qWaitFor([&] { return !running(pid); }, 10000);
    // Emptying the file keeps a later call from killing an unrelated process that has been given
    // the same number.
    if (gone)
        file.resize(0);
    return gone;
}

bool startTrayHost() {
    const QString start = qEnvironmentVariable("TRAY_HOST_START");
    EXPECT_FALSE(start.isEmpty()) << "TRAY_HOST_START";
    // Detached, so the host does not end with this call; true means that the command started, not
    // that the tray is ready.
    return !start.isEmpty() && QProcess::startDetached(start, {});
}

#pragma once

// What the shell tests share: the window that icons report to, the records
// they hand over, the call as its callers load it, and running the desktop's
// command-line tools.
#include "zorbin/shell/NotifyIconData.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

class QMouseEvent;

// Keeps the X of every mouse move that reaches it; a told mouse message comes
// as a move to (message, 0). Left hidden, as the control's picture box is.
class Recorder : public QWidget {
public:
    std::vector<int> moves;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};

uint32_t handleOf(QWidget& widget);

// A record for a window, telling its mouse activity as message 512, with a tip
// field of spaces.
NOTIFYICONDATAA notifyIconRecord(uint32_t window, uint32_t id, uint32_t flags);

using NotifyIconFunction = int32_t (*)(uint32_t, void*);

// Shell_NotifyIconA from the built libshell32.so, loaded at run time; null if
// it cannot be, and then `why` tells why.
NotifyIconFunction shellNotifyIcon(QString* why = nullptr);

// Stops the whole run before its first test when the call cannot be loaded,
// with the reason, instead of letting every test call through nothing.
class ShellLibraryRequired : public ::testing::Environment {
public:
    void SetUp() override;
};

// A record handed to the loaded library.
struct Record {
    NOTIFYICONDATAA data{};

    Record(QWidget& window, uint32_t id, uint32_t flags, const QString& tip = {},
           uint32_t icon = 0);
    void setTip(const QString& tip);
    int32_t call(uint32_t message);
};

// Output of a command that succeeded, or nothing; `failure` is told why not.
std::optional<QString> tryRun(const QString& program, const QStringList& arguments,
                              QString* failure = nullptr);
// Output of a command that must succeed: a failure fails the test.
QString run(const QString& program, const QStringList& arguments);

// The notification area that with-display.sh started, as a panel that crashes
// and is started again. Ending it kills it at once and is true once it has
// gone; starting it again is true once it is on its way.
bool endTrayHost();
bool startTrayHost();

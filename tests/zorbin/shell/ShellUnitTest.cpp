/*
 * Checks, without a running tray, how raw notification records are decoded, when add, modify and
 * delete calls are refused, and how button events and tray activations turn into the mouse message
 * numbers a window hears. Records start out well formed from one helper, and each test then
 * changes the fields it is about. Where a message has to arrive, a Recorder stands in for the
 * program's window and keeps what reached it in moves, which fills only once the event loop has
 * run.
 */
#include "ShellTestSupport.h"
#include "support/TempFolder.h"
#include "zorbin/shell/MouseMessages.h"
#include "zorbin/shell/NotifyArea.h"
#include "zorbin/shell/NotifyIconData.h"
#include "zorbin/shell/NotifyIconRecord.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// The tip field holds the given bytes as they stand, with no NUL added.
NOTIFYICONDATAA record(uint32_t window, const QByteArray& tip = {}) {
    NOTIFYICONDATAA data = notifyIconRecord(window, 101, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    // A tip longer than the field is cut instead of running over the fields after it. Bytes past a
    // shorter tip stay as notifyIconRecord left them, so a text that must end early carries its
    // own NUL.
    std::memcpy(data.szTip, tip.constData(), std::min<size_t>(tip.size(), sizeof data.szTip));
    return data;
}

} // namespace

TEST(NotifyIconRecordTest, FieldsComeOverAsTheyStand) {
    NOTIFYICONDATAA data = record(0x1234567, QByteArray("x\0", 2));
    data.uID = 7;
    data.uFlags = NIF_TIP;
    data.uCallbackMessage = 0x401;
    data.hIcon = 0x105;
    const auto decoded = NotifyIconRecord::decode(&data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->window, 0x1234567u);
    EXPECT_EQ(decoded->id, 7u);
    EXPECT_EQ(decoded->flags, uint32_t(NIF_TIP));
    // The flags name only the tip, yet the callback message and the icon handle come over too:
    // decode copies them whatever the flags say.
    EXPECT_EQ(decoded->callbackMessage, 0x401u);
    EXPECT_EQ(decoded->iconHandle, 0x105u);
}

TEST(NotifyIconRecordTest, TipIsReadUpToItsNulInWindows1252) {
    struct Case {
        const char* name;
        QByteArray field;
        QString tip;
    };
    // Lengths are given because a QByteArray made from a bare literal would stop at the first NUL
    // and lose what the case is about. Bytes 0x80 and 0x9C tell Windows-1252 from Latin-1, which
    // has control characters there.
    const Case cases[] = {
        {"empty, then spaces", QByteArray("\0", 1), QString()},
        {"text, NUL, spaces", QByteArray("M\xE9mo\0", 5), u"Mémo"_qs},
        {"two lines", QByteArray("Tarvelle\nCliquez ici\0", 21), u"Tarvelle\nCliquez ici"_qs},
        {"bytes past the NUL ignored", QByteArray("ab\0cd", 5), u"ab"_qs},
        {"code page's own range", QByteArray("\x80 \x9C \xE0\xE7\0", 8),
         u"\u20AC \u0153 \u00E0\u00E7"_qs},
        {"no NUL: whole field", QByteArray(64, 'z'), QString(64, u'z')},
    };
    for (const Case& c : cases) {
        const NOTIFYICONDATAA data = record(1, c.field);
        const auto decoded = NotifyIconRecord::decode(&data);
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(decoded->tip, c.tip) << c.name;
    }
}

TEST(NotifyIconRecordTest, RefusesNullAndOtherSizes) {
    EXPECT_FALSE(NotifyIconRecord::decode(nullptr));
    // 87 and 89 miss the right size by one byte on either side: it must match exactly, and a
    // larger record is no better than a short one.
    for (const uint32_t size : {0u, 4u, 87u, 89u, 504u, 956u}) {
        NOTIFYICONDATAA data = record(1);
        data.cbSize = size;
        EXPECT_FALSE(NotifyIconRecord::decode(&data)) << size;
    }
}

TEST(NotifyAreaTest, WithoutANotificationAreaEveryCallFails) {
    TempFolder folder;
    Recorder target;
    NOTIFYICONDATAA data = record(handleOf(target), QByteArray("Tip\0", 4));
    // With a tray present the add could succeed, so the test stops here if one is running.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_EQ(NotifyArea::notify(NIM_ADD, &data), 0);
    // Nothing was added, so there is nothing to change or remove.
    EXPECT_EQ(NotifyArea::notify(NIM_MODIFY, &data), 0);
    // A result of 0 does not mean the delete did nothing: the tests against a real tray expect it
    // to withdraw an add that was refused earlier.
    EXPECT_EQ(NotifyArea::notify(NIM_DELETE, &data), 0);
    EXPECT_TRUE(qApp->findChildren<QSystemTrayIcon*>().isEmpty());
}

TEST(NotifyAreaTest, BadRecordsAndUnknownMessagesFail) {
    Recorder target;
    NOTIFYICONDATAA data = record(handleOf(target));
    for (const uint32_t message : {NIM_ADD, NIM_MODIFY, NIM_DELETE})
        EXPECT_EQ(NotifyArea::notify(message, nullptr), 0) << message;
    data.cbSize = 504;
    for (const uint32_t message : {NIM_ADD, NIM_MODIFY, NIM_DELETE})
        EXPECT_EQ(NotifyArea::notify(message, &data), 0) << message;
    // The size is put right, so that the record no longer gives a reason to refuse.
    data.cbSize = sizeof data;
    for (const uint32_t message : {3u, 4u, 0xFFFFFFFFu})
        EXPECT_EQ(NotifyArea::notify(message, &data), 0) << message;
}

TEST(MouseMessagesTest, ButtonEventsOnTheIconsWindow) {
    struct Case {
        QEvent::Type type;
        Qt::MouseButton button;
        uint32_t message;
    };
    // Each button has three numbers in a row, for press, release and double click: right gives
    // 516, 517, 518. 0 means there is nothing to tell.
    const Case cases[] = {
        {QEvent::MouseButtonPress, Qt::LeftButton, 513},
        {QEvent::MouseButtonRelease, Qt::LeftButton, 514},
        {QEvent::MouseButtonDblClick, Qt::LeftButton, 515},
        {QEvent::MouseButtonPress, Qt::RightButton, 516},
        {QEvent::MouseButtonRelease, Qt::RightButton, 517},
        {QEvent::MouseButtonDblClick, Qt::RightButton, 518},
        {QEvent::MouseButtonPress, Qt::MiddleButton, 519},
        {QEvent::MouseButtonRelease, Qt::MiddleButton, 520},
        {QEvent::MouseButtonDblClick, Qt::MiddleButton, 521},
        {QEvent::MouseButtonPress, Qt::BackButton, 0},
        {QEvent::MouseMove, Qt::LeftButton, 0},
        {QEvent::Wheel, Qt::NoButton, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MouseMessages::forButtonEvent(c.type, c.button), c.message)
            << int(c.type) << " " << int(c.button);
}

TEST(MouseMessagesTest, ActivationsStandForWholeClicks) {
    using Reason = QSystemTrayIcon::ActivationReason;
    // An activation reports a click as a whole, so it yields both press and release. A double
    // click adds up to 513, 514 from Trigger, then 515, 514, the same run an XEmbed icon's window
    // tells.
    EXPECT_EQ(MouseMessages::forActivation(Reason::Trigger), (QList<uint32_t>{513, 514}));
    // The first click of a double click came as a Trigger already.
    EXPECT_EQ(MouseMessages::forActivation(Reason::DoubleClick), (QList<uint32_t>{515, 514}));
    EXPECT_EQ(MouseMessages::forActivation(Reason::Context), (QList<uint32_t>{516, 517}));
    EXPECT_EQ(MouseMessages::forActivation(Reason::MiddleClick), (QList<uint32_t>{519, 520}));
    EXPECT_TRUE(MouseMessages::forActivation(Reason::Unknown).isEmpty());
}

TEST(MouseMessagesTest, PostsMovesToTheWindowOnlyForCallback512) {
    Recorder target;
    // Qt withholds plain pointer moves from a widget without mouse tracking while no button is
    // held; the posted ones must get through all the same.
    ASSERT_FALSE(target.hasMouseTracking());
    const uint32_t window = handleOf(target);

    EXPECT_TRUE(MouseMessages::post(window, 512, 513));
    EXPECT_TRUE(MouseMessages::post(window, 512, 514));
    EXPECT_FALSE(MouseMessages::post(window, 0, 516));
    EXPECT_FALSE(MouseMessages::post(window, 0x401, 516));
    // 0 is what forButtonEvent returns for events without a message, so its result can be passed
    // on unchecked.
    EXPECT_FALSE(MouseMessages::post(window, 512, 0));
    // Posted, not sent: nothing arrives before the event loop runs.
    EXPECT_TRUE(target.moves.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(target.moves, (std::vector<int>{513, 514}));
}

TEST(MouseMessagesTest, AWindowThatIsGoneGetsNothing) {
    uint32_t window = 0;
    {
        Recorder gone;
        // The handle is taken while the window lives and used after its end, so post has to find
        // out at each call whether the window still exists.
        window = handleOf(gone);
    }
    EXPECT_FALSE(MouseMessages::post(window, 512, 513));
    EXPECT_FALSE(MouseMessages::post(0, 512, 513));
    // Running the loop would deliver anything still queued for the destroyed window.
    QCoreApplication::processEvents();
}

/*
 * Feeds hand-made X11 client messages straight to BlockedCloseFilter, so no window manager takes
 * part, and watches what becomes of a Form while a message box blocks it. The filter has to let a
 * close through when nothing blocks the window, and take it over when a box does. In that second
 * case the box is answered after the event, the code that opened it goes on, and the window then
 * unloads.
 */
#include "forms/BlockedCloseFilter.h"
#include "forms/Dialogs.h"
#include "forms/Form.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace forms;

namespace {

// The filter is built with the same two numbers that closeMessage() puts in the message, so they
// need not be atoms known to a server.
constexpr std::uint32_t protocols = 301;
constexpr std::uint32_t deleteWindow = 302;

// The message a window manager sends to close a window.
xcb_client_message_event_t closeMessage(QWidget& window, std::uint32_t type = protocols,
                                        std::uint32_t what = deleteWindow) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window.winId());
    message.type = type;
    message.data.data32[0] = what;
    return message;
}

bool filtered(BlockedCloseFilter& filter, xcb_client_message_event_t message) {
    qintptr result = 0;
    return filter.nativeEventFilter("xcb_generic_event_t", &message, &result);
}

} // namespace

TEST(BlockedCloseFilter, AClosedWindowThatABoxBlocksClosesFromOutside) {
    BlockedCloseFilter filter(protocols, deleteWindow);
    Form window;
    QStringList events;
    window.Unload.connect([&] { events << QStringLiteral("Unload"); });
    window.Show();
    // Not blocked: the toolkit closes it itself.
    EXPECT_FALSE(filtered(filter, closeMessage(window)));

    QTimer::singleShot(0, [&] {
        // Queued before MsgBox() blocks the outer handler, so it runs in the box's own event loop,
        // while the box is up.
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(qobject_cast<QMessageBox*>(box), nullptr);
            struct Case {
                const char* name;
                QWidget* target;
                std::uint32_t type;
                std::uint32_t what;
            };
            // Other messages, and the close of the box itself, are not its business.
            for (const Case& c : {Case{"other kind", &window, protocols + 9, deleteWindow},
                                  Case{"other protocol", &window, protocols, deleteWindow + 9},
                                  Case{"the box", box, protocols, deleteWindow}}) {
                EXPECT_FALSE(filtered(filter, closeMessage(*c.target, c.type, c.what))) << c.name;
            }
            EXPECT_TRUE(filtered(filter, closeMessage(window)));
            // Handled after the event, as the toolkit would.
            EXPECT_TRUE(box->isVisible());
        });
        events << QStringLiteral("answer %1").arg(MsgBox(QStringLiteral("Supprimer ?"), 36));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Loaded(); }, 5000));
    // Style 36 asks Oui or Non, and the close that was taken over answers 7, Non, before Unload.
    EXPECT_EQ(events, (QStringList{"answer 7", "Unload"}));
}

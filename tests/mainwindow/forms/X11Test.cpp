/*
 * Checks the X11 helpers without an X server. Client messages are decoded from event structures
 * built by hand, the choice of platform is read from an environment variable that Environment sets
 * and puts back, and the requests to a server are made with no connection, where they must return
 * empty results or do nothing.
 */
#include "forms/X11.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace forms;

namespace {

// The braces zero the fields not set here. The five data words are consecutive, 302 to 306, so a
// word lost or out of place shows in the comparison.
xcb_client_message_event_t clientEvent(uint8_t responseType, uint8_t format) {
    xcb_client_message_event_t event{};
    event.response_type = responseType;
    event.format = format;
    event.window = 0x2a00007;
    event.type = 301;
    for (uint32_t i = 0; i < 5; ++i)
        event.data.data32[i] = 302 + i;
    return event;
}

// Sets an environment variable for the time of a test.
class Environment {
public:
    // The members are initialised before the body runs, so the old value is saved before set()
    // replaces it. The name is kept as a pointer and must outlive the object, as a literal does.
    Environment(const char* name, const QByteArray& value)
        : name(name), had(qEnvironmentVariableIsSet(name)), before(qgetenv(name)) {
        set(value);
    }
    ~Environment() {
        if (had)
            qputenv(name, before);
        else
            qunsetenv(name);
    }
    // A copy would restore the variable a second time, possibly over a value set since.
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    void set(const QByteArray& value) {
        // Null and empty differ here: a null array removes the variable, while "" leaves it set to
        // an empty value.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

private:
    const char* name;
    bool had;
    QByteArray before;
};

} // namespace

// A message is accepted when the event type, the response type and the format all fit; the
// rejected cases each break one of these. The 0x80 bit marks an event sent by a client and must be
// ignored: 33 and 161 are both client messages.
TEST(X11, ClientMessagesOfThirtyTwoBitValuesAreReadFromTheToolkitsEvents) {
    struct Case {
        const char* name;
        QByteArray eventType;
        xcb_client_message_event_t event;
        bool isMessage;
    };
    const Case cases[] = {
        {"from the server", "xcb_generic_event_t", clientEvent(XCB_CLIENT_MESSAGE, 32), true},
        // A window manager's messages come through SendEvent, which marks them.
        {"sent by a client", "xcb_generic_event_t", clientEvent(XCB_CLIENT_MESSAGE | 0x80, 32),
         true},
        {"of bytes", "xcb_generic_event_t", clientEvent(XCB_CLIENT_MESSAGE, 8), false},
        {"of 16-bit values", "xcb_generic_event_t", clientEvent(XCB_CLIENT_MESSAGE, 16), false},
        {"another event", "xcb_generic_event_t", clientEvent(XCB_PROPERTY_NOTIFY, 32), false},
        {"another event, sent", "xcb_generic_event_t", clientEvent(XCB_PROPERTY_NOTIFY | 0x80, 32),
         false},
        {"another window system", "windows_generic_MSG", clientEvent(XCB_CLIENT_MESSAGE, 32),
         false},
    };
    for (const Case& c : cases) {
        const std::optional<X11::ClientMessage> message = X11::clientMessage(c.eventType, &c.event);
        ASSERT_EQ(message.has_value(), c.isMessage) << c.name;
        if (!message)
            continue;
        EXPECT_EQ(message->window, 0x2a00007u) << c.name;
        EXPECT_EQ(message->type, 301u) << c.name;
        EXPECT_EQ(message->data, (std::array<uint32_t, 5>{302, 303, 304, 305, 306})) << c.name;
    }
    EXPECT_FALSE(X11::clientMessage("xcb_generic_event_t", nullptr));
}

TEST(X11, TheEnvironmentChoosesAnXServerByNamingItsPlatformOrNone) {
    // Starts unset; the destructor puts back the value the test run was started with.
    Environment platform("QT_QPA_PLATFORM", QByteArray());
    // An unset or empty variable counts as X11, and so does "xcb" with parameters after a colon.
    // In "wayland;xcb" the name comes second and is not enough.
    const std::pair<QByteArray, bool> cases[] = {
        {QByteArray(), true}, {"", true},           {"xcb", true},          {"xcb:foo=1", true},
        {"wayland", false},   {"offscreen", false}, {"wayland;xcb", false},
    };
    for (const auto& [value, chosen] : cases) {
        platform.set(value);
        EXPECT_EQ(X11::chosen(), chosen) << (value.isNull() ? "unset" : value.constData());
    }
}

TEST(X11, AwayFromAnXServerEveryRequestIsNothing) {
    // The tests run on the offscreen platform: the toolkit has no connection.
    ASSERT_FALSE(X11::active());
    const uint32_t window = 0x2a00007;
    EXPECT_EQ(X11::atom("WM_STATE"), X11::noAtom);
    EXPECT_TRUE(X11::property(window, 301, X11::atomType, 16).empty());
    EXPECT_FALSE(X11::viewable(window));
    // Asked of nobody, and no harm done.
    X11::setProperty(window, 301, X11::atomType, {302});
    X11::map(window);
    X11::focus(window);
    X11::ClientMessage message;
    message.window = window;
    message.type = 301;
    X11::askWindowManager(message);
}

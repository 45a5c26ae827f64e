#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace forms {

// The X11 protocol as the program speaks it beside the toolkit, in one place:
// the rest of the program names windows by their ids and atoms by their
// names. Every request goes over the toolkit's own connection, and is nothing
// (false, empty, no atom) away from X11 or once the window system has gone.
class X11 {
public:
    // The atom that names nothing, and the type of a property that lists atoms.
    static constexpr std::uint32_t noAtom = 0;
    static constexpr std::uint32_t atomType = 4;

    // A message a client sent to a window, of 32-bit values.
    struct ClientMessage {
        std::uint32_t window = 0;
        std::uint32_t type = noAtom;
        std::array<std::uint32_t, 5> data{};
    };

    // The program talks to an X server through the toolkit.
    static bool active();

    // The environment leaves the toolkit to an X server: it names the X11
    // platform, or no platform at all.
    static bool chosen();
    // A connection of its own to the display that the environment names, for
    // a question asked before the toolkit has one: null when no server
    // answers there. Ended with disconnect().
    static xcb_connection_t* connectDisplay();
    static void disconnect(xcb_connection_t* connection);

    // The atom of that name (noAtom when it cannot be had).
    static std::uint32_t atom(const char* name);

    // The 32-bit values of a window's property of that type, at most length
    // of them; none when the property is not there or is of another kind.
    static std::vector<std::uint32_t> property(std::uint32_t window, std::uint32_t name,
                                               std::uint32_t type, std::uint32_t length);
    // Replaces the property's values with these.
    static void setProperty(std::uint32_t window, std::uint32_t name, std::uint32_t type,
                            const std::vector<std::uint32_t>& values);

    // The window and all its ancestors are mapped.
    static bool viewable(std::uint32_t window);
    static void map(std::uint32_t window);
    // Gives the window the keyboard now, not at the time of some event.
    static void focus(std::uint32_t window);
    // Sends a message about the window to the root window, where the window
    // manager listens for what clients ask of it.
    static void askWindowManager(const ClientMessage& message);

    // The client message that a native event of the toolkit carries, if it is
    // one of 32-bit values, whether a client or the server sent it.
    static std::optional<ClientMessage> clientMessage(const QByteArray& eventType,
                                                      const void* event);
};

} // namespace forms

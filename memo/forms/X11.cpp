/*
 * Speaks to the X server through xcb, mostly over the connection that toolkitConnection() hands
 * out, and gives up with an empty result when there is none. Questions wait for the server's
 * reply, which is freed here; requests that change something are flushed and return without
 * waiting, so their failure is not reported. connectDisplay() and disconnect() handle a separate
 * connection, and clientMessage() only decodes an event already received.
 */
#include "forms/X11.h"

#include "forms/WindowSystem.h"

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace forms {

namespace {

// The header gives these two values as plain numbers, which spares its users the xcb header; a
// mismatch stops the build.
static_assert(X11::noAtom == XCB_ATOM_NONE && X11::atomType == XCB_ATOM_ATOM);

// Asked again at every call rather than kept, so that once the window system is marked as gone no
// request touches the broken connection.
xcb_connection_t* toolkitConnection() {
    if (WindowSystem::Gone() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace

bool X11::active() {
    return toolkitConnection() != nullptr;
}

// Reads the environment alone, so it needs no application object. Only the start counts:
// "xcb;wayland" gives true, "wayland;xcb" false.
bool X11::chosen() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    return platform.isEmpty() || platform.startsWith("xcb");
}

xcb_connection_t* X11::connectDisplay() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect() returns an object even when it fails, so the error has to be asked for.
    if (xcb_connection_has_error(connection) == 0)
        return connection;
    // A connection that failed is still to be freed.
    xcb_disconnect(connection);
    return nullptr;
}

void X11::disconnect(xcb_connection_t* connection) {
    if (connection)
        xcb_disconnect(connection);
}

std::uint32_t X11::atom(const char* name) {
    xcb_connection_t* connection = toolkitConnection();
    if (!connection)
        return noAtom;
    // The 0 lets the server create a name it does not know yet, so a null reply means that the
    // request itself failed.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

std::vector<std::uint32_t> X11::property(std::uint32_t window, std::uint32_t name,
                                         std::uint32_t type, std::uint32_t length) {
    std::vector<std::uint32_t> values;
    xcb_connection_t* connection = toolkitConnection();
    if (!connection || !window || name == noAtom)
        return values;
    // Reads from offset 0 without deleting the property; the length counts 32-bit units, not
    // bytes.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, length), nullptr);
    // A missing property comes back with format 0, and one of another type with its real type and
    // no values: both leave the list empty.
    if (reply && reply->format == 32 && reply->type == type) {
        const auto* first = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        // The value length is in bytes: 8 bytes give 2 values.
        values.assign(first, first + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return values;
}

void X11::setProperty(std::uint32_t window, std::uint32_t name, std::uint32_t type,
                      const std::vector<std::uint32_t>& values) {
    xcb_connection_t* connection = toolkitConnection();
    if (!connection || !window || name == noAtom)
        return;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, name, type, 32,
                        uint32_t(values.size()), values.data());
    // Nothing here waits for a reply, so without the flush the request could stay in xcb's buffer.
    xcb_flush(connection);
}

bool X11::viewable(std::uint32_t window) {
    xcb_connection_t* connection = toolkitConnection();
    if (!connection || !window)
        return false;
    // Takes a round trip to the server; a window destroyed meanwhile gives a null reply, hence
    // false.
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr);
    const bool result = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    free(reply);
    return result;
}

void X11::map(std::uint32_t window) {
    xcb_connection_t* connection = toolkitConnection();
    if (!connection || !window)
        return;
    xcb_map_window(connection, window);
    xcb_flush(connection);
}

void X11::focus(std::uint32_t window) {
    xcb_connection_t* connection = toolkitConnection();
    if (!connection || !window)
        return;
    // The server refuses the focus to a window that is not viewable, which is why giveFocus()
    // waits for that first. Should the window stop being viewable later, the focus passes to its
    // closest viewable ancestor.
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    xcb_flush(connection);
}

void X11::askWindowManager(const ClientMessage& message) {
    xcb_connection_t* connection = toolkitConnection();
    if (!connection || !message.window)
        return;
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = message.window;
    event.type = message.type;
    std::copy(message.data.begin(), message.data.end(), event.data.data32);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // Delivered to the clients that selected either of these events on the root, as a window
    // manager does.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

std::optional<X11::ClientMessage> X11::clientMessage(const QByteArray& eventType,
                                                     const void* event) {
    if (eventType != "xcb_generic_event_t" || !event)
        return std::nullopt;
    // The high bit tells an event that a client sent from one of the server's.
    const auto* generic = static_cast<const xcb_generic_event_t*>(event);
    // A sent client message arrives as 0xA1, which the mask turns into 0x21, the same 33 as one
    // from the server.
    if ((generic->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return std::nullopt;
    const auto* client = static_cast<const xcb_client_message_event_t*>(event);
    // With format 8 or 16 the same 20 bytes hold smaller values, which data32 would misread.
    if (client->format != 32)
        return std::nullopt;
    ClientMessage message;
    message.window = client->window;
    message.type = client->type;
    std::copy(client->data.data32, client->data.data32 + message.data.size(), message.data.begin());
    return message;
}

} // namespace forms

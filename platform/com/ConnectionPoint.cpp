/*
 * Keeps the sinks connected to one outgoing interface and calls them. Advise stores the sink under
 * a cookie, Unadvise removes it by that cookie, and fire walks a copy of the list while checking
 * each entry against the live one.
 */
#include "com/ConnectionPoint.h"

#include "com/Object.h"

#include <algorithm>

namespace com {

ConnectionPoint::ConnectionPoint(const IID& outgoing) : outgoingInterface(outgoing) {}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (!iid)
        return E_POINTER;
    *iid = outgoingInterface;
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, uint32_t* cookie) {
    if (!sink || !cookie)
        return E_POINTER;
    void* asOutgoing = nullptr;
    // A successful QueryInterface has already added a reference, so the pointer is attached below;
    // wrapping it the usual way would add a second one that nothing releases.
    if (FAILED(sink->QueryInterface(outgoingInterface, &asOutgoing)) || !asOutgoing)
        return CONNECT_E_CANNOTCONNECT;
    // Every interface starts with IUnknown, so the pointer is one as well.
    connections.append({nextCookie, ComPtr<IUnknown>::attach(static_cast<IUnknown*>(asOutgoing))});
    *cookie = nextCookie++;
    // After 4294967295 the counter wraps to 0, which is skipped, so 0 is never given out as a
    // cookie.
    if (nextCookie == 0)
        nextCookie = 1;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(uint32_t cookie) {
    for (qsizetype i = 0; i < connections.size(); ++i) {
        if (connections[i].cookie == cookie) {
            connections.removeAt(i);
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

QList<ComPtr<IUnknown>> ConnectionPoint::sinks() const {
    QList<ComPtr<IUnknown>> result;
    for (const Connection& c : connections)
        result.append(c.sink);
    return result;
}

void ConnectionPoint::fire(DISPID member, vb::VariantArray& args) const {
    // A copy, so that a sink may connect or disconnect others while called.
    const QList<Connection> calling = connections;
    // Sinks are matched by cookie, since one sink may be connected twice. One connected during the
    // calls is not in the copy and waits for the next fire.
    for (const Connection& c : calling) {
        const bool stillConnected =
            std::any_of(connections.begin(), connections.end(),
                        [&](const Connection& other) { return other.cookie == c.cookie; });
        if (stillConnected)
            static_cast<IDispatch*>(c.sink.get())
                ->Invoke(member, InvokeKind::Method, args, nullptr);
    }
}

void* ConnectionPoint::findInterface(const IID& iid) {
    return interfaceIf<IConnectionPoint>(this, iid);
}

} // namespace com

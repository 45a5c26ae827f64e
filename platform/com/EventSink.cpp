/*
 * Links a host's functions to a control's events. connect() asks the control for its connection
 * points, passes this sink to Advise and stores each point with its cookie in the host's
 * Connection, which later gives the cookies back through Unadvise. Between the two, the control's
 * calls arrive in Invoke and OnChanged and go on to the host's handlers, where an empty handler is
 * skipped. The sink keeps no record of its connections, so the Connection must be kept for as long
 * as events are wanted.
 */
#include "com/EventSink.h"

#include "com/IConnectionPointContainer.h"
#include "com/Object.h"
#include "runtime/Error.h"

#include <utility>

namespace com {

namespace {

constexpr qint32 errObjectDoesNotSupportMember = 438;

// The point of `iid` of a container, or null.
ComPtr<IConnectionPoint> pointOf(IConnectionPointContainer* container, const IID& iid,
                                 HRESULT* failure) {
    IConnectionPoint* raw = nullptr;
    const HRESULT hr = container->FindConnectionPoint(iid, &raw);
    // A call that succeeds but gives no point counts as a missing connection.
    if (FAILED(hr) || !raw) {
        if (failure)
            *failure = FAILED(hr) ? hr : CONNECT_E_NOCONNECTION;
        return {};
    }
    // attach takes over the reference that FindConnectionPoint handed out.
    return ComPtr<IConnectionPoint>::attach(raw);
}

} // namespace

// The other connection is left empty, so its destructor does not undo what has moved here.
EventSink::Connection::Connection(Connection&& other) noexcept
    : points(std::exchange(other.points, {})) {}

EventSink::Connection& EventSink::Connection::operator=(Connection&& other) noexcept {
    // Without this test, assigning a connection to itself would disconnect it.
    if (this != &other) {
        disconnect();
        points = std::exchange(other.points, {});
    }
    return *this;
}

EventSink::Connection::~Connection() {
    disconnect();
}

void EventSink::Connection::disconnect() {
    // Taken out first: a control that ends while told may call back in here.
    const QList<Point> connected = std::exchange(points, {});
    for (const Point& p : connected)
        p.point->Unadvise(p.cookie);
}

EventSink::EventSink(const IID& events, EventHandler onEvent, ChangeHandler onChanged)
    : eventsInterface(events), eventHandler(std::move(onEvent)),
      changeHandler(std::move(onChanged)) {}

ComPtr<EventSink> EventSink::create(const IID& events, EventHandler onEvent,
                                    ChangeHandler onChanged) {
    return Object<EventSink>::create<EventSink>(events, std::move(onEvent), std::move(onChanged));
}

HRESULT EventSink::connect(IUnknown* control, Connection* connection) {
    if (!control || !connection)
        return E_POINTER;
    // Old connections go before anything can fail, so each failure below leaves the caller's
    // connection empty.
    connection->disconnect();
    void* raw = nullptr;
    if (FAILED(control->QueryInterface(IConnectionPointContainer::interfaceId, &raw)) || !raw)
        return E_NOINTERFACE;
    const auto container =
        ComPtr<IConnectionPointContainer>::attach(static_cast<IConnectionPointContainer*>(raw));
    HRESULT failure = S_OK;
    const ComPtr<IConnectionPoint> events = pointOf(container.get(), eventsInterface, &failure);
    if (!events)
        return failure;
    Connection made;
    uint32_t cookie = 0;
    // The sink inherits IUnknown twice, so the cast has to choose one of the two; the control
    // reaches the other interface through QueryInterface.
    const HRESULT hr = events->Advise(static_cast<IDispatch*>(this), &cookie);
    if (FAILED(hr))
        return hr;
    made.points.append({events, cookie});
    // Notices of changed properties are the control's to give or not.
    if (const ComPtr<IConnectionPoint> notices =
            pointOf(container.get(), IPropertyNotifySink::interfaceId, nullptr)) {
        // A refusal here is ignored: the events alone are enough for success. The cookie variable
        // can be used again because its first value is already stored in made.
        if (SUCCEEDED(notices->Advise(static_cast<IDispatch*>(this), &cookie)))
            made.points.append({notices, cookie});
    }
    *connection = std::move(made);
    return S_OK;
}

void EventSink::Invoke(DISPID member, InvokeKind kind, vb::VariantArray& args,
                       vb::Variant* result) {
    // An event can only be called as a method; reading or setting a property raises 438.
    if (kind != InvokeKind::Method)
        throw vb::Error(errObjectDoesNotSupportMember, QStringLiteral("EventSink"),
                        QStringLiteral("Propriété ou méthode non gérée par cet objet"));
    if (result)
        *result = vb::Variant();
    // The handler may let the host drop its last reference to this sink.
    const ComPtr<EventSink> keepAlive(this);
    if (eventHandler)
        eventHandler(member, args);
}

void EventSink::OnChanged(DISPID member) {
    const ComPtr<EventSink> keepAlive(this);
    if (changeHandler)
        changeHandler(member);
}

void* EventSink::findInterface(const IID& iid) {
    // IUnknown is answered through the IDispatch side each time, so that the sink has one identity
    // whichever interface is asked.
    if (iid == eventsInterface || iid == IDispatch::interfaceId || iid == IID_IUnknown)
        return static_cast<IDispatch*>(this);
    if (iid == IPropertyNotifySink::interfaceId)
        return static_cast<IPropertyNotifySink*>(this);
    return nullptr;
}

} // namespace com

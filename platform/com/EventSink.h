#pragma once

#include "com/ComPtr.h"
#include "com/IConnectionPoint.h"
#include "com/IDispatch.h"
#include "com/IPropertyNotifySink.h"
#include "com/ObjectBase.h"

#include <QList>
#include <functional>

namespace com {

// A host's sink for the events of a control: answers the control's outgoing
// dispatch interface and its notices of changed properties, and hands each to
// a function of the host.
class EventSink : public ObjectBase, public IDispatch, public IPropertyNotifySink {
public:
    // An event by member identifier; a by-reference argument written here
    // goes back to the control.
    using EventHandler = std::function<void(DISPID member, vb::VariantArray& args)>;
    using ChangeHandler = std::function<void(DISPID member)>;

    // The sink's connections to one control, undone when this goes. The host
    // keeps it, not the sink, so that nothing holds the control's connection
    // points once the host lets both go.
    class Connection {
    public:
        Connection() = default;
        Connection(Connection&& other) noexcept;
        Connection& operator=(Connection&& other) noexcept;
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        ~Connection();

        bool isConnected() const { return !points.isEmpty(); }
        void disconnect();

    private:
        friend class EventSink;
        struct Point {
            ComPtr<IConnectionPoint> point;
            uint32_t cookie = 0;
        };
        QList<Point> points;
    };

    // `events` is the control's outgoing interface.
    static ComPtr<EventSink> create(const IID& events, EventHandler onEvent,
                                    ChangeHandler onChanged = {});

    // Connects to the control's events, and to its notices of changed
    // properties when it gives them. Fails (E_NOINTERFACE,
    // CONNECT_E_NOCONNECTION, CONNECT_E_CANNOTCONNECT) when the control has no
    // such events; `connection` is then left empty.
    HRESULT connect(IUnknown* control, Connection* connection);

    // IUnknown, once for both interfaces (Object<EventSink> supplies it).
    HRESULT QueryInterface(const IID& iid, void** object) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;

    // IDispatch: events are methods; errors of the handler pass to the control.
    void Invoke(DISPID member, InvokeKind kind, vb::VariantArray& args,
                vb::Variant* result) override;
    // IPropertyNotifySink
    void OnChanged(DISPID member) override;

protected:
    EventSink(const IID& events, EventHandler onEvent, ChangeHandler onChanged);
    void* findInterface(const IID& iid) override;

private:
    template <class T> friend class Object;

    IID eventsInterface;
    EventHandler eventHandler;
    ChangeHandler changeHandler;
};

} // namespace com

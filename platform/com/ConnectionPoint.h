#pragma once

#include "com/ComPtr.h"
#include "com/IConnectionPoint.h"
#include "com/IDispatch.h"
#include "com/ObjectBase.h"

#include <QList>

namespace com {

// The connection point of one outgoing interface: keeps the sinks that hosts
// connect and calls them in the order they connected.
class ConnectionPoint : public ObjectBase, public IConnectionPoint {
public:
    explicit ConnectionPoint(const IID& outgoing);

    // IConnectionPoint
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT Advise(IUnknown* sink, uint32_t* cookie) override;
    HRESULT Unadvise(uint32_t cookie) override;

    // The connected sinks, each as the outgoing interface (which the caller
    // casts to it).
    QList<ComPtr<IUnknown>> sinks() const;
    // Calls `member` on every sink of a dispatch interface. A sink that
    // disconnects while called is not called again; errors of a sink pass on.
    void fire(DISPID member, vb::VariantArray& args) const;

protected:
    void* findInterface(const IID& iid) override;

private:
    struct Connection {
        uint32_t cookie;
        ComPtr<IUnknown> sink;
    };
    IID outgoingInterface;
    QList<Connection> connections;
    uint32_t nextCookie = 1;
};

} // namespace com

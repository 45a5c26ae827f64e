#pragma once

#include "com/EventSink.h"

#include <QStringList>
#include <functional>

// What a host's sink hears from a control: its events as their identifiers
// and arguments (e.g. "4(0)"), and its notices of changed properties.
class RecordingSink {
public:
    explicit RecordingSink(const com::IID& events);

    com::HRESULT connect(com::IUnknown* control);
    void disconnect() { connection.disconnect(); }
    // The sink itself, for a test that connects it by hand.
    com::IUnknown* sink() const { return static_cast<com::IDispatch*>(sinkObject.get()); }

    QStringList received;
    QStringList argumentTypes;
    QList<com::DISPID> changes;
    // Written into a by-reference argument, to show that the control ignores it.
    bool overwriteArguments = false;
    // Runs after each event is recorded.
    std::function<void(com::DISPID)> onEvent;

private:
    void heard(com::DISPID member, vb::VariantArray& args);

    com::ComPtr<com::EventSink> sinkObject;
    com::EventSink::Connection connection;
};

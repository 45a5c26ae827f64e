#pragma once

#include "com/IDispatch.h"
#include "com/IPropertyNotifySink.h"
#include "com/ObjectBase.h"

#include <QStringList>
#include <functional>

// A host's sink: takes the control's events (as their identifiers and
// arguments, e.g. "4(0)") and its property-change notices.
class EventSink : public com::ObjectBase, public com::IDispatch, public com::IPropertyNotifySink {
public:
    explicit EventSink(const com::IID& events) : events(events) {}

    // IDispatch
    void Invoke(com::DISPID member, com::InvokeKind kind, vb::VariantArray& args,
                vb::Variant* result) override;
    // IPropertyNotifySink
    void OnChanged(com::DISPID member) override { changes.append(member); }

    QStringList received;
    QStringList argumentTypes;
    QList<com::DISPID> changes;
    // Written into a by-reference argument, to show that the control ignores it.
    bool overwriteArguments = false;
    // Runs after each event is recorded.
    std::function<void(com::DISPID)> onEvent;

protected:
    void* findInterface(const com::IID& iid) override;

private:
    com::IID events;
};

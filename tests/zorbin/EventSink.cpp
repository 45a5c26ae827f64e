/*
 * Turns what a control sends into lists a test can read: Invoke stores each event as text, and
 * findInterface decides which interfaces the sink answers for.
 */
#include "EventSink.h"

#include "com/Object.h"

void EventSink::Invoke(com::DISPID member, com::InvokeKind, vb::VariantArray& args, vb::Variant*) {
    QStringList values;
    for (vb::Variant& a : args) {
        values.append(a.type() == vb::VarType::Long ? QString::number(a.asLong()) : a.typeName());
        argumentTypes.append(a.typeName());
        if (overwriteArguments)
            a = qint32(99);
    }
    received.append(values.isEmpty() ? QString::number(member)
                                     : QStringLiteral("%1(%2)").arg(member).arg(values.join(',')));
    if (onEvent)
        onEvent(member);
}

// The events identifier given at construction shares the IDispatch pointer, because events arrive
// through Invoke; an unlisted identifier gets null.
void* EventSink::findInterface(const com::IID& iid) {
    if (iid == events || iid == com::IDispatch::interfaceId || iid == com::IID_IUnknown)
        return static_cast<com::IDispatch*>(this);
    if (iid == com::IPropertyNotifySink::interfaceId)
        return static_cast<com::IPropertyNotifySink*>(this);
    return nullptr;
}

/*
 * Keeps what a com::EventSink hears: its two callbacks fill the lists that a test reads.
 */
#include "RecordingSink.h"

// Both lambdas hold this, so the recorder must stay at its address while the sink can still call
// them.
RecordingSink::RecordingSink(const com::IID& events)
    : sinkObject(com::EventSink::create(
          events, [this](com::DISPID member, vb::VariantArray& args) { heard(member, args); },
          [this](com::DISPID member) { changes.append(member); })) {}

com::HRESULT RecordingSink::connect(com::IUnknown* control) {
    return sinkObject->connect(control, &connection);
}

void RecordingSink::heard(com::DISPID member, vb::VariantArray& args) {
    QStringList values;
    for (vb::Variant& a : args) {
        values.append(a.type() == vb::VarType::Long ? QString::number(a.asLong()) : a.typeName());
        argumentTypes.append(a.typeName());
        // Comes after the recording, so received shows the value the control sent.
        if (overwriteArguments)
            a = qint32(99);
    }
    received.append(values.isEmpty() ? QString::number(member)
                                     : QStringLiteral("%1(%2)").arg(member).arg(values.join(',')));
    if (onEvent)
        onEvent(member);
}

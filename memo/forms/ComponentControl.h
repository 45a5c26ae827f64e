#pragma once

#include "com/ComPtr.h"
#include "com/IDispatch.h"
#include "com/IPropertyBag.h"
#include "forms/Event.h"
#include "runtime/Error.h"

#include <QList>
#include <QObject>
#include <memory>
#include <optional>

class QWidget;

namespace forms {

// The host side of a control placed on a form: the control is made by its
// class identifier through the class registry, handed its saved properties,
// its members are got, let, set and called by member identifier, and each
// event of its event interface is raised as an Event. It belongs to the form
// and lets the control go when the form goes.
//
// A control that cannot be made (class not registered, library missing or
// damaged, saved properties it refuses) leaves the host empty: created() is
// false, and the first use of a member raises the error, 429 for a control
// that could not be made. Its events are then never raised.
class ComponentControl : public QObject {
    Q_OBJECT
public:
    // `savedProperties` are what the form keeps for the control; none makes a
    // new control.
    ComponentControl(QWidget* form, const com::CLSID& classId, const com::IID& eventInterface,
                     const com::ComPtr<com::IPropertyBag>& savedProperties = {});
    ~ComponentControl() override;

    bool created() const { return dispatch != nullptr; }

    // Errors of the control pass to the caller.
    vb::Variant Get(com::DISPID member);
    void Let(com::DISPID member, const vb::Variant& value);
    void Set(com::DISPID member, const vb::Variant& value);
    vb::Variant Call(com::DISPID member, vb::VariantArray args = {});

    // The event the control raises as `member` of its event interface. Raised
    // as coming from the user: an error a handler lets go is shown in the
    // error box.
    Event& event(com::DISPID member);
    // The arguments of the event being raised; a handler may write a
    // by-reference one. Empty outside an event.
    vb::VariantArray& eventArguments();
    // The members of the event interface as the control's type library lists
    // them; empty when it cannot be read.
    QList<com::DISPID> eventMembers() const;

private:
    struct Events;

    void invoke(com::DISPID member, com::InvokeKind kind, vb::VariantArray& args,
                vb::Variant* result);

    com::ComPtr<com::IUnknown> control;
    com::ComPtr<com::IDispatch> dispatch;
    std::optional<vb::Error> failure;
    // Shared with the sink, so that a handler may let this host go while its
    // event is being raised.
    std::shared_ptr<Events> events;
};

} // namespace forms

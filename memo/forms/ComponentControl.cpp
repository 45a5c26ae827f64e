/*
 * Makes a COM control from its class identifier, calls its members through IDispatch and passes
 * its events to connected handlers. The constructor connects the event sink, then loads or
 * initialises the control, and stores the interfaces only when all of that has succeeded. A
 * vb::Error on the way is kept, and each later member call throws it. The event state is shared
 * with the sink's callback, so it can outlive the host until a running event has ended.
 */
#include "forms/ComponentControl.h"

#include "com/EventSink.h"
#include "com/IPersistPropertyBag.h"
#include "com/Registry.h"
#include "com/ServerLibraries.h"
#include "runtime/App.h"

#include <QWidget>
#include <map>
#include <optional>
#include <utility>

namespace forms {

namespace {

constexpr qint32 errCannotCreateObject = 429;

// The members of `eventInterface` as the type library of a registered class
// lists them.
QList<com::DISPID> membersOf(const com::CLSID& classId, const com::IID& eventInterface) {
    QList<com::DISPID> members;
    try {
        const com::Registry registry = com::Registry::read();
        const QString key = QStringLiteral("CLSID\\") + classId.toString();
        const std::optional<QString> library = registry.value(key + QStringLiteral("\\TypeLib"));
        const std::optional<QString> version = registry.value(key + QStringLiteral("\\Version"));
        com::GUID libraryId;
        if (!library || !version || !com::GUID::fromString(*library, libraryId))
            return members;
        // The version text is split at its point: "2.1" asks for major 2 and minor 1, and a part
        // that is absent or not a number counts as 0.
        const std::optional<com::TypeLibrary> types = com::ServerLibraries::LoadRegTypeLib(
            libraryId, version->section(QLatin1Char('.'), 0, 0).toInt(),
            version->section(QLatin1Char('.'), 1, 1).toInt());
        if (!types)
            return members;
        for (const com::TypeLibrary::Interface& i : types->interfaces)
            if (i.uuid == eventInterface)
                for (const com::TypeLibrary::Member& m : i.members)
                    members.append(m.id);
    } catch (const vb::Error&) {
        // The events still come; only their list is unknown.
    }
    return members;
}

} // namespace

struct ComponentControl::Events {
    // A std::map keeps its entries in place when others are added, so a reference given out by
    // event() stays valid as long as this state lives.
    std::map<com::DISPID, Event> byMember;
    vb::VariantArray arguments;
    // Read from the type library when first asked for: nothing at the
    // window's start needs them.
    com::CLSID classId;
    com::IID eventInterface;
    // No value means not read yet. An empty list means that the reading found nothing, and it is
    // not tried again.
    std::optional<QList<com::DISPID>> members;
    com::ComPtr<com::EventSink> sink;
    com::EventSink::Connection connection;
};

ComponentControl::ComponentControl(QWidget* form, const com::CLSID& classId,
                                   const com::IID& eventInterface,
                                   const com::ComPtr<com::IPropertyBag>& savedProperties)
    : QObject(form), events(std::make_shared<Events>()) {
    try {
        com::ComPtr<com::IUnknown> made = com::ServerLibraries::CreateObject(classId.toString());
        const auto byDispatch = made.queryInterface<com::IDispatch>(com::IDispatch::interfaceId);
        if (!byDispatch)
            throw vb::Error(errCannotCreateObject, vb::App::EXEName(),
                            QStringLiteral("Le composant ActiveX ne peut pas créer l'objet « %1 » "
                                           ": il ne se laisse pas appeler par identifiant")
                                .arg(classId.toString()));
        // Connected before the saved properties come back, so that nothing the
        // control raises meanwhile is lost.
        const std::weak_ptr<Events> weak = events;
        // The callback holds the state weakly because the state owns the sink: a shared pointer
        // here would form a cycle and keep both alive for good.
        events->sink = com::EventSink::create(
            eventInterface, [weak](com::DISPID member, vb::VariantArray& args) {
                // Held while raised: a handler may let the host go.
                const std::shared_ptr<Events> state = weak.lock();
                if (!state)
                    return;
                // Looked up with find, so that an event nobody has asked for adds no entry.
                const auto found = state->byMember.find(member);
                if (found == state->byMember.end())
                    return;
                const Event raised = found->second;
                // An event raised from a handler has arguments of its own.
                vb::VariantArray outer = std::exchange(state->arguments, args);
                raised.raiseFromUser();
                // What the handlers wrote goes back to the control through args, and the previous
                // arguments return to their place. If a handler of event A makes the control raise
                // B, eventArguments() gives B's arguments until B ends, then A's again. This line
                // is reached even when a handler fails with a standard exception, since
                // raiseFromUser() does not let it through.
                args = std::exchange(state->arguments, std::move(outer));
            });
        events->sink->connect(made.get(), &events->connection);
        if (const auto persisted = made.queryInterface<com::IPersistPropertyBag>(
                com::IPersistPropertyBag::interfaceId)) {
            // A control gets either Load or InitNew, not both; one without this interface is used
            // as it was made.
            if (savedProperties)
                persisted->Load(savedProperties.get());
            else
                persisted->InitNew();
        }
        events->classId = classId;
        events->eventInterface = eventInterface;
        // Stored last: an error in any step above leaves both pointers null, and created() stays
        // false.
        control = made;
        dispatch = byDispatch;
    } catch (const vb::Error& error) {
        // The sink may be connected already when a later step fails, such as the loading of the
        // properties.
        events->connection.disconnect();
        // Error 429 takes the program's name as its source; other errors keep their own number,
        // source and description.
        failure = error.number() == errCannotCreateObject
                      ? vb::Error(errCannotCreateObject, vb::App::EXEName(), error.description())
                      : error;
    }
}

ComponentControl::~ComponentControl() {
    // Disconnected first, so that the control's last events (as it ends)
    // reach no handler of a form that is going.
    events->connection.disconnect();
    dispatch.reset();
    control.reset();
}

void ComponentControl::invoke(com::DISPID member, com::InvokeKind kind, vb::VariantArray& args,
                              vb::Variant* result) {
    // A host without dispatch had its constructor end in the catch block, so failure holds a value
    // here. A copy is thrown, which leaves it for the next call.
    if (!dispatch)
        throw *failure;
    // The control stays while its member runs, whatever the handlers do.
    const com::ComPtr<com::IDispatch> called = dispatch;
    called->Invoke(member, kind, args, result);
}

vb::Variant ComponentControl::Get(com::DISPID member) {
    vb::VariantArray args;
    vb::Variant result;
    invoke(member, com::InvokeKind::PropertyGet, args, &result);
    return result;
}

void ComponentControl::Let(com::DISPID member, const vb::Variant& value) {
    vb::VariantArray args{value};
    invoke(member, com::InvokeKind::PropertyLet, args, nullptr);
}

void ComponentControl::Set(com::DISPID member, const vb::Variant& value) {
    vb::VariantArray args{value};
    invoke(member, com::InvokeKind::PropertySet, args, nullptr);
}

vb::Variant ComponentControl::Call(com::DISPID member, vb::VariantArray args) {
    vb::Variant result;
    invoke(member, com::InvokeKind::Method, args, &result);
    return result;
}

Event& ComponentControl::event(com::DISPID member) {
    // The first request creates the entry that the sink's callback looks for. This also works on
    // an empty host, where the handlers simply never run.
    return events->byMember[member];
}

vb::VariantArray& ComponentControl::eventArguments() {
    return events->arguments;
}

QList<com::DISPID> ComponentControl::eventMembers() const {
    if (!control)
        return {};
    if (!events->members)
        events->members = membersOf(events->classId, events->eventInterface);
    return *events->members;
}

} // namespace forms

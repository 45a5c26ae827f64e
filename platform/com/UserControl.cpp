#include "com/UserControl.h"

#include "com/IPropertyNotifySink.h"
#include "com/PictureBox.h"
#include "runtime/Error.h"

#include <QCoreApplication>

namespace com {

UserControl::UserControl(Module& module, const IID& events, QHash<QString, DISPID> savedProperties,
                         int designWidth, int designHeight)
    : ObjectBase(module), surfaceWidget(new QWidget),
      eventPoint(Object<ConnectionPoint>::create<ConnectionPoint>(events)),
      notifyPoint(
          Object<ConnectionPoint>::create<ConnectionPoint>(IPropertyNotifySink::interfaceId)),
      propertyIds(std::move(savedProperties)), controlWidth(designWidth),
      controlHeight(designHeight) {
    surfaceWidget->resize(qRound(designWidth / double(twipsPerPixel)),
                          qRound(designHeight / double(twipsPerPixel)));
}

namespace {

// How many controls are ending from a reference they held to themselves.
thread_local int endingFromOwnCode = 0;

} // namespace

UserControl::KeepAlive::KeepAlive(UserControl* control)
    : reference(static_cast<IPersistPropertyBag*>(control)) {}

UserControl::KeepAlive::~KeepAlive() {
    ++endingFromOwnCode;
    reference.reset();
    --endingFromOwnCode;
}

UserControl::~UserControl() {
    // A control that ends from its own code may be inside an event of one of
    // its widgets: those go once the event is over. Otherwise they go now:
    // a deferred delete asked for once the event loop has ended never comes.
    if (endingFromOwnCode > 0 && QCoreApplication::instance())
        surfaceWidget->deleteLater();
    else
        delete surfaceWidget;
}

void UserControl::InitNew() {}

void UserControl::Load(IPropertyBag* bag) {
    if (!bag)
        throw vb::Error::runtime(vb::errObjectVariableNotSet);
    ReadProperties(*bag);
}

void UserControl::Save(IPropertyBag* bag, bool clearDirty) {
    if (!bag)
        throw vb::Error::runtime(vb::errObjectVariableNotSet);
    WriteProperties(*bag);
    if (clearDirty)
        dirty = false;
}

HRESULT UserControl::FindConnectionPoint(const IID& iid, IConnectionPoint** point) {
    if (!point)
        return E_POINTER;
    *point = nullptr;
    ConnectionPoint* found = nullptr;
    IID outgoing;
    eventPoint->GetConnectionInterface(&outgoing);
    if (iid == outgoing)
        found = eventPoint.get();
    else if (iid == IPropertyNotifySink::interfaceId)
        found = notifyPoint.get();
    if (!found)
        return CONNECT_E_NOCONNECTION;
    found->AddRef();
    *point = found;
    return S_OK;
}

void UserControl::SetExtent(int width, int height) {
    setSize(width, height);
}

void UserControl::GetExtent(int* width, int* height) {
    if (width)
        *width = controlWidth;
    if (height)
        *height = controlHeight;
}

void UserControl::setSize(int width, int height) {
    if (width < 0 || height < 0)
        throw vb::Error::runtime(vb::errInvalidPropertyValue);
    const bool changed = width != controlWidth || height != controlHeight;
    controlWidth = width;
    controlHeight = height;
    surfaceWidget->resize(qRound(width / double(twipsPerPixel)),
                          qRound(height / double(twipsPerPixel)));
    // A hidden widget gets no resize event of its own, so the event is raised
    // here; a size set from inside Resize is taken as it stands.
    if (changed && !resizing) {
        resizing = true;
        try {
            Resize();
        } catch (...) {
            resizing = false;
            throw;
        }
        resizing = false;
    }
}

void UserControl::PropertyChanged(const QString& name) {
    dirty = true;
    const DISPID member = propertyIds.value(name, DISPID_UNKNOWN);
    for (const ComPtr<IUnknown>& sink : notifyPoint->sinks())
        static_cast<IPropertyNotifySink*>(sink.get())->OnChanged(member);
}

void UserControl::RaiseEvent(DISPID member, vb::VariantArray args) {
    // A handler may drop the host's last reference; the control stays until
    // the event is over.
    const KeepAlive keepAlive = self();
    ComPtr<ConnectionPoint> point = eventPoint;
    point->fire(member, args);
}

void* UserControl::findInterface(const IID& iid) {
    if (void* found = interfaceIf<IPersistPropertyBag>(this, iid))
        return found;
    if (iid == IConnectionPointContainer::interfaceId)
        return static_cast<IConnectionPointContainer*>(this);
    if (iid == IControl::interfaceId)
        return static_cast<IControl*>(this);
    return nullptr;
}

void UserControl::finalRelease() {
    // Release cannot report an error; a control that fails while ending
    // still goes.
    try {
        Terminate();
    } catch (const vb::Error& error) {
        qWarning("%s : %s", qUtf8Printable(error.source()), qUtf8Printable(error.description()));
    }
}

} // namespace com

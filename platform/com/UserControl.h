#pragma once

#include "com/ComPtr.h"
#include "com/ConnectionPoint.h"
#include "com/IConnectionPointContainer.h"
#include "com/IControl.h"
#include "com/IDispatch.h"
#include "com/IPersistPropertyBag.h"
#include "com/Object.h"
#include "com/ObjectBase.h"

#include <QHash>
#include <QWidget>

namespace com {

// Base of a control: a widget surface that holds its child controls, the
// life-cycle events, its saved properties, its events to connected sinks and
// the host's notification of changed properties. Sizes are in twips.
class UserControl : public ObjectBase,
                    public IPersistPropertyBag,
                    public IConnectionPointContainer,
                    public IControl {
public:
    // A new control of class T, after its Initialize.
    template <class T, class... Args> static ComPtr<IUnknown> create(Args&&... args) {
        auto* control = new Object<T>(std::forward<Args>(args)...);
        ComPtr<IUnknown> result(static_cast<IPersistPropertyBag*>(control));
        static_cast<UserControl*>(control)->Initialize();
        return result;
    }

    // IPersistPropertyBag
    void InitNew() override;
    void Load(IPropertyBag* bag) override;
    void Save(IPropertyBag* bag, bool clearDirty) override;
    bool IsDirty() override { return dirty; }

    // IConnectionPointContainer
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override;

    // IControl
    void SetExtent(int width, int height) override;
    void GetExtent(int* width, int* height) override;

protected:
    // `events` is the class's source interface; `savedProperties` maps the
    // names given to PropertyChanged to their member identifiers.
    UserControl(Module& module, const IID& events, QHash<QString, DISPID> savedProperties,
                int designWidth, int designHeight);
    ~UserControl() override;

    // Life-cycle events.
    virtual void Initialize() {}
    virtual void Resize() {}
    virtual void Terminate() {}
    virtual void ReadProperties(IPropertyBag& PropBag) { Q_UNUSED(PropBag); }
    virtual void WriteProperties(IPropertyBag& PropBag) { Q_UNUSED(PropBag); }

    // The control's own size; a change raises Resize (not again from inside it).
    int Width() const { return controlWidth; }
    void setWidth(int twips) { setSize(twips, controlHeight); }
    int Height() const { return controlHeight; }
    void setHeight(int twips) { setSize(controlWidth, twips); }

    // Where child controls go. Never shown at run time.
    QWidget* surface() const { return surfaceWidget; }

    // A reference the control holds to itself while its own code runs, where
    // a handler of the host might drop the last one. Should it be the last,
    // the control ends as it goes, possibly inside an event of one of its own
    // widgets: those then go once the event is over.
    class KeepAlive {
    public:
        explicit KeepAlive(UserControl* control);
        KeepAlive(const KeepAlive&) = delete;
        KeepAlive& operator=(const KeepAlive&) = delete;
        ~KeepAlive();

    private:
        ComPtr<IUnknown> reference;
    };
    KeepAlive self() { return KeepAlive(this); }

    // Tells the host that a saved property changed.
    void PropertyChanged(const QString& name);
    // Calls `member` of the source interface on every connected sink.
    void RaiseEvent(DISPID member, vb::VariantArray args = {});

    void* findInterface(const IID& iid) override;
    void finalRelease() override;

private:
    template <class T> friend class Object;
    void setSize(int width, int height);

    QWidget* surfaceWidget;
    ComPtr<ConnectionPoint> eventPoint;
    ComPtr<ConnectionPoint> notifyPoint;
    QHash<QString, DISPID> propertyIds;
    int controlWidth;
    int controlHeight;
    bool dirty = false;
    bool resizing = false;
};

} // namespace com

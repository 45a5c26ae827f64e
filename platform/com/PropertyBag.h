#pragma once

#include "com/ComPtr.h"
#include "com/IPropertyBag.h"
#include "com/ObjectBase.h"

#include <QByteArray>
#include <QMap>

namespace com {

// A host's store of a control's saved properties: values by name, which can be
// kept as bytes (the host's saved data) and read back. Holds values of the
// simple kinds and pictures.
class PropertyBag : public ObjectBase, public IPropertyBag {
public:
    static ComPtr<PropertyBag> create();
    // A bag filled from saved bytes; raises 481 for a picture that cannot be
    // read and 13 for bytes that are no saved properties.
    static ComPtr<PropertyBag> fromData(const QByteArray& data);
    // The bag's contents as bytes. Raises 13 for a value that cannot be kept.
    QByteArray toData() const;

    // IPropertyBag
    vb::Variant ReadProperty(const QString& name, const vb::Variant& defaultValue) override;
    void WriteProperty(const QString& name, const vb::Variant& value,
                       const vb::Variant& defaultValue) override;

    bool contains(const QString& name) const { return values.contains(name); }

protected:
    PropertyBag() = default;
    void* findInterface(const IID& iid) override;

private:
    template <class T> friend class Object;

    QMap<QString, vb::Variant> values;
};

} // namespace com

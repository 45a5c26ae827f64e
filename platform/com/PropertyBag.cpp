/*
 * Stores named values in a map and turns them into a byte stream and back. toData writes a mark,
 * the number of entries and then each name with its value; fromData reads them in the same order
 * into a new bag. writeValue and readValue must change together, as the stream has nothing by
 * which an unknown kind could be skipped.
 */
#include "com/PropertyBag.h"

#include "com/Object.h"
#include "com/StdPicture.h"
#include "runtime/Error.h"

#include <QDataStream>
#include <QIODevice>

namespace com {

namespace {

constexpr quint32 savedBagMagic = 0x50424147; // "PBAG"
// Kept beside the variant's own kinds for a picture object.
constexpr qint8 pictureKind = 100;

// Writes one byte for the kind, then the data. With its name, a Long called "A" takes 11 bytes: 4
// for the name's length, 2 for its UTF-16 text, 1 for the kind and 4 for the number.
void writeValue(QDataStream& out, const vb::Variant& value) {
    switch (value.type()) {
    case vb::VarType::Empty:
    case vb::VarType::Null:
        out << static_cast<qint8>(value.type());
        return;
    case vb::VarType::Boolean:
        out << static_cast<qint8>(value.type()) << value.asBoolean();
        return;
    case vb::VarType::Integer:
        out << static_cast<qint8>(value.type()) << value.asInteger();
        return;
    case vb::VarType::Long:
        out << static_cast<qint8>(value.type()) << value.asLong();
        return;
    case vb::VarType::Single:
        out << static_cast<qint8>(value.type()) << value.asSingle();
        return;
    case vb::VarType::Double:
        out << static_cast<qint8>(value.type()) << value.asDouble();
        return;
    case vb::VarType::Date:
        out << static_cast<qint8>(value.type()) << value.asDate();
        return;
    case vb::VarType::String:
        out << static_cast<qint8>(value.type()) << value.asString();
        return;
    case vb::VarType::Object: {
        const ComPtr<IPicture> picture = StdPicture::fromVariant(value);
        // A null object is kept as its kind alone, apart from pictureKind, so readValue can give
        // back a null reference without looking for picture data.
        if (!value.asObject()) {
            out << static_cast<qint8>(value.type());
            return;
        }
        out << pictureKind << StdPicture::toData(picture.get());
        return;
    }
    }
}

// Each case reads the very type that writeValue wrote, or the entries after it would be read out
// of place. Running out of bytes shows in the stream's status, which fromData checks.
vb::Variant readValue(QDataStream& in) {
    qint8 kind = -1;
    in >> kind;
    switch (kind) {
    case static_cast<qint8>(vb::VarType::Empty):
        return {};
    case static_cast<qint8>(vb::VarType::Null):
        return vb::Variant::null();
    case static_cast<qint8>(vb::VarType::Boolean): {
        bool v = false;
        in >> v;
        return v;
    }
    case static_cast<qint8>(vb::VarType::Integer): {
        qint16 v = 0;
        in >> v;
        return v;
    }
    case static_cast<qint8>(vb::VarType::Long): {
        qint32 v = 0;
        in >> v;
        return v;
    }
    case static_cast<qint8>(vb::VarType::Single): {
        float v = 0;
        in >> v;
        return v;
    }
    case static_cast<qint8>(vb::VarType::Double): {
        double v = 0;
        in >> v;
        return v;
    }
    case static_cast<qint8>(vb::VarType::Date): {
        QDateTime v;
        in >> v;
        return v;
    }
    case static_cast<qint8>(vb::VarType::String): {
        QString v;
        in >> v;
        return v;
    }
    case static_cast<qint8>(vb::VarType::Object):
        return vb::Variant(ComPtr<IUnknown>());
    case pictureKind: {
        QByteArray data;
        in >> data;
        return StdPicture::toVariant(StdPicture::fromData(data));
    }
    default:
        throw vb::Error::runtime(vb::errTypeMismatch);
    }
}

} // namespace

ComPtr<PropertyBag> PropertyBag::create() {
    return Object<PropertyBag>::create<PropertyBag>();
}

ComPtr<PropertyBag> PropertyBag::fromData(const QByteArray& data) {
    ComPtr<PropertyBag> bag = create();
    QDataStream in(data);
    // The same version as in toData, so the layout of strings and dates does not depend on the Qt
    // release in use.
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    quint32 count = 0;
    in >> magic >> count;
    if (in.status() != QDataStream::Ok || magic != savedBagMagic)
        throw vb::Error::runtime(vb::errTypeMismatch);
    for (quint32 i = 0; i < count; ++i) {
        QString name;
        in >> name;
        const vb::Variant value = readValue(in);
        // Checked for each entry, so a cut-off stream or too large a count stops at the first
        // missing entry.
        if (in.status() != QDataStream::Ok)
            throw vb::Error::runtime(vb::errTypeMismatch);
        // If a name comes twice in the bytes, the later value replaces the earlier one.
        bag->values.insert(name, value);
    }
    return bag;
}

QByteArray PropertyBag::toData() const {
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << savedBagMagic << static_cast<quint32>(values.size());
    for (auto it = values.begin(); it != values.end(); ++it) {
        out << it.key();
        writeValue(out, it.value());
    }
    return data;
}

vb::Variant PropertyBag::ReadProperty(const QString& name, const vb::Variant& defaultValue) {
    return values.value(name, defaultValue);
}

void PropertyBag::WriteProperty(const QString& name, const vb::Variant& value,
                                const vb::Variant& defaultValue) {
    // A value equal to its default is not kept, and an earlier one is dropped: 5 written over 3
    // with default 5 leaves no entry. ReadProperty then gives the default of its own caller, so
    // both calls should pass the same.
    if (value == defaultValue)
        values.remove(name);
    else
        values.insert(name, value);
}

void* PropertyBag::findInterface(const IID& iid) {
    return interfaceIf<IPropertyBag>(this, iid);
}

} // namespace com

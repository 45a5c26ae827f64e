#pragma once

#include "com/ComPtr.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <variant>

namespace vb {

enum class VarType { Empty, Null, Boolean, Integer, Long, Single, Double, Date, String, Object };

// A value of any of the runtime's kinds: empty, null, Boolean, 16- and 32-bit
// integers, single and double floating point, date, text, or an object reference.
class Variant {
public:
    Variant() = default;
    Variant(bool value) : data(value) {}
    Variant(qint16 value) : data(value) {}
    Variant(qint32 value) : data(value) {}
    Variant(float value) : data(value) {}
    Variant(double value) : data(value) {}
    Variant(const QDateTime& value) : data(value) {}
    Variant(const QString& value) : data(value) {}
    Variant(const char* value) : data(QString::fromUtf8(value)) {}
    Variant(const com::ComPtr<com::IUnknown>& object) : data(object) {}

    static Variant null() {
        Variant v;
        v.data = NullTag{};
        return v;
    }

    VarType type() const { return static_cast<VarType>(data.index()); }
    bool isEmpty() const { return type() == VarType::Empty; }
    bool isNull() const { return type() == VarType::Null; }
    bool isObject() const { return type() == VarType::Object; }
    bool isString() const { return type() == VarType::String; }
    bool isNumeric() const;

    // Direct access; the caller checks type() first.
    bool asBoolean() const { return std::get<bool>(data); }
    qint16 asInteger() const { return std::get<qint16>(data); }
    qint32 asLong() const { return std::get<qint32>(data); }
    float asSingle() const { return std::get<float>(data); }
    double asDouble() const { return std::get<double>(data); }
    const QDateTime& asDate() const { return std::get<QDateTime>(data); }
    const QString& asString() const { return std::get<QString>(data); }
    const com::ComPtr<com::IUnknown>& asObject() const {
        return std::get<com::ComPtr<com::IUnknown>>(data);
    }

    // Same kind and same value (objects: same reference).
    bool operator==(const Variant& other) const { return data == other.data; }

    // Name of the kind, as the runtime's TypeName gives it.
    QString typeName() const;

private:
    struct NullTag {
        bool operator==(const NullTag&) const = default;
    };
    std::variant<std::monostate, NullTag, bool, qint16, qint32, float, double, QDateTime, QString,
                 com::ComPtr<com::IUnknown>>
        data;
};

// A one-dimensional array with lower bound 0; empty means upper bound -1.
using VariantArray = QList<Variant>;

inline qsizetype UBound(const VariantArray& array) {
    return array.size() - 1;
}

} // namespace vb

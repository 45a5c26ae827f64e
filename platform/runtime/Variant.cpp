/*
 * Answers questions about a value from the kind its variant holds, never from its content, except
 * that an object reference is also checked for null.
 */
#include "runtime/Variant.h"

namespace vb {

// Date and String count as non-numeric, even a text such as "12".
bool Variant::isNumeric() const {
    switch (type()) {
    case VarType::Boolean:
    case VarType::Integer:
    case VarType::Long:
    case VarType::Single:
    case VarType::Double:
        return true;
    default:
        return false;
    }
}

QString Variant::typeName() const {
    switch (type()) {
    case VarType::Empty:
        return QStringLiteral("Empty");
    case VarType::Null:
        return QStringLiteral("Null");
    case VarType::Boolean:
        return QStringLiteral("Boolean");
    case VarType::Integer:
        return QStringLiteral("Integer");
    case VarType::Long:
        return QStringLiteral("Long");
    case VarType::Single:
        return QStringLiteral("Single");
    case VarType::Double:
        return QStringLiteral("Double");
    case VarType::Date:
        return QStringLiteral("Date");
    case VarType::String:
        return QStringLiteral("String");
    case VarType::Object:
        // A null reference still has the kind Object, hence the second name.
        return asObject() ? QStringLiteral("Object") : QStringLiteral("Nothing");
    }
    return {};
}

} // namespace vb

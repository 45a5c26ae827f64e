#pragma once

#include "com/Guid.h"
#include "com/IDispatch.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace com {

// What a library declares of its classes: interfaces with their members and
// member identifiers, classes, enumerations, and for each class what its
// registration writes. Read from the library's TYPELIB resource 1, text of
// sections ("[library]", "[interface NAME]", "[dispinterface NAME]",
// "[coclass NAME]", "[enum NAME]") with "key=value" lines; a "member=" line
// reads "DISPID KIND NAME(PARAMETERS) [As TYPE]", a "description=" line after
// it describes that member.
class TypeLibrary {
public:
    struct Parameter {
        QString name;
        QString type;
        bool byReference = false;
    };
    struct Member {
        DISPID id = 0;
        InvokeKind kind = InvokeKind::Method;
        QString name;
        QList<Parameter> parameters;
        QString returnType; // empty for none
        QString description;
    };
    struct Interface {
        QString name;
        GUID uuid;
        bool dispatchOnly = false; // a dispinterface, callable by identifier only
        QStringList flags;         // dual, hidden, nonextensible
        QList<Member> members;     // in slot order
    };
    struct CoClass {
        QString name;
        GUID uuid;
        QStringList flags; // control, cancreate
        QString defaultInterface;
        QString defaultSource;
        QString progId;
        QString threadingModel;
        quint32 miscStatus = 0;
        int toolboxBitmap = 0; // resource number, 0 for none
    };
    struct EnumValue {
        QString name;
        qint32 value = 0;
    };
    struct Enumeration {
        QString name;
        GUID uuid;
        int size = 4; // bytes
        QList<EnumValue> values;
    };

    QString name;
    GUID uuid;
    int majorVersion = 0;
    int minorVersion = 0;
    quint32 locale = 0;
    QStringList flags; // control
    QStringList imports;
    QList<Interface> interfaces;
    QList<CoClass> classes;
    QList<Enumeration> enumerations;

    // Nothing when the text is no type library; `error` says what is wrong.
    static std::optional<TypeLibrary> parse(const QByteArray& text, QString* error = nullptr);
    // The type library of a library file, without loading the library.
    static std::optional<TypeLibrary> fromFile(const QString& path, QString* error = nullptr);

    QString version() const { return QStringLiteral("%1.%2").arg(majorVersion).arg(minorVersion); }
    const Interface* findInterface(const QString& interfaceName) const;
    const CoClass* findClass(const GUID& classId) const;
    // The identifier of a member by name (any case); DISPID_UNKNOWN when absent.
    DISPID idOfName(const QString& interfaceName, const QString& memberName) const;
};

} // namespace com

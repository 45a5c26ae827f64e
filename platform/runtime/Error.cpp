#include "runtime/Error.h"

#include "runtime/App.h"

namespace vb {

namespace {

// A literal text points into the read-only data of the library that made it,
// which may be unloaded while the error is still being handled: the error
// keeps copies of its own.
QString ownCopy(const QString& text) {
    return QString(text.constData(), text.size());
}

} // namespace

Error::Error(qint32 number, QString source, QString description)
    : errorNumber(number), errorSource(ownCopy(source)), errorDescription(ownCopy(description)) {
    whatText = QStringLiteral("%1 (%2) : %3")
                   .arg(errorSource)
                   .arg(errorNumber)
                   .arg(errorDescription)
                   .toStdString();
}

QString Error::runtimeDescription(qint32 number) {
    switch (number) {
    case errInvalidProcedureCall:
        return QStringLiteral("Argument ou appel de procédure incorrect");
    case errOverflow:
        return QStringLiteral("Dépassement de capacité");
    case errTypeMismatch:
        return QStringLiteral("Incompatibilité de type");
    case errObjectVariableNotSet:
        return QStringLiteral("Variable objet ou variable de bloc With non définie");
    case errInvalidUseOfNull:
        return QStringLiteral("Utilisation incorrecte de Null");
    case errInvalidPropertyValue:
        return QStringLiteral("Valeur de propriété non valide");
    case errInvalidPropertyArrayIndex:
        return QStringLiteral("Index de tableau de propriété non valide");
    default:
        return QStringLiteral("Erreur définie par l'application ou par l'objet");
    }
}

Error Error::runtime(qint32 number) {
    return Error(number, App::EXEName(), runtimeDescription(number));
}

} // namespace vb

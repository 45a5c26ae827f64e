/*
 * Builds the errors that the runtime throws and the French texts that explain them. Error::runtime
 * joins a number with its fixed description and the program's name, and the constructor copies the
 * texts and prepares the line that what() returns. systemErrorText stands apart: it words a system
 * error number for use inside a longer message.
 */
#include "runtime/Error.h"

#include "runtime/App.h"

#include <cerrno>

namespace vb {

namespace {

// A literal text points into the read-only data of the library that made it,
// which may be unloaded while the error is still being handled: the error
// keeps copies of its own.
QString ownCopy(const QString& text) {
    // The constructor taking a pointer and a length allocates and copies the characters; copying
    // the QString itself would only share the same data pointer.
    return QString(text.constData(), text.size());
}

} // namespace

Error::Error(qint32 number, QString source, QString description)
    : errorNumber(number), errorSource(ownCopy(source)), errorDescription(ownCopy(description)) {
    // Built once and kept as a member, because what() returns a pointer that must stay valid as
    // long as the error does, and it cannot throw.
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
        // Numbers without a text of their own, such as those based on vbObjectError, get this
        // general one.
        return QStringLiteral("Erreur définie par l'application ou par l'objet");
    }
}

Error Error::runtime(qint32 number) {
    return Error(number, App::EXEName(), runtimeDescription(number));
}

// Takes the number as an argument because errno may change before the message is built. The texts
// have no capital or full stop, so that they fit between brackets.
QString systemErrorText(int error) {
    switch (error) {
    case ENOSPC:
        return QStringLiteral("disque plein");
    case EDQUOT:
        return QStringLiteral("quota d'espace disque dépassé");
    case EIO:
        return QStringLiteral("erreur d'entrée-sortie");
    case EACCES:
    case EPERM:
        return QStringLiteral("accès refusé");
    case EROFS:
        return QStringLiteral("système de fichiers en lecture seule");
    case ENOENT:
        return QStringLiteral("fichier ou dossier introuvable");
    case ENOTDIR:
        return QStringLiteral("un élément du chemin n'est pas un dossier");
    case EISDIR:
        return QStringLiteral("c'est un dossier");
    case ELOOP:
        return QStringLiteral("trop de liens symboliques");
    case ENAMETOOLONG:
        return QStringLiteral("nom trop long");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("trop de fichiers ouverts");
    case ENOMEM:
        return QStringLiteral("mémoire insuffisante");
    case EFBIG:
        return QStringLiteral("fichier trop grand");
    // On Linux this is the same value as EAGAIN, which a non-blocking lock request returns when
    // another holder has the file.
    case EWOULDBLOCK:
        return QStringLiteral("fichier occupé par un autre programme");
    case EINTR:
        return QStringLiteral("opération interrompue");
    default:
        return QStringLiteral("erreur système %1").arg(error);
    }
}

} // namespace vb

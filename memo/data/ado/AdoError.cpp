/*
 * Turns an access-layer error number into a ready-made vb::Error: a switch picks the French text
 * for the number, and numbers without a case take the runtime's description instead.
 */
#include "data/ado/AdoError.h"

namespace ado {

// Returns the error without throwing it, so raising it is left to the caller; `number` and
// `source` go into it unchanged.
vb::Error adoError(qint32 number, const QString& source) {
    QString description;
    switch (number) {
    case adErrInvalidArgument:
        // The pieces of a split literal are joined with nothing between them, so each needs its
        // trailing space.
        description = QStringLiteral("Les arguments sont de type incorrect, en dehors de la plage "
                                     "autorisée, ou en conflit avec d'autres arguments.");
        break;
    case adErrNoCurrentRecord:
        description =
            QStringLiteral("BOF ou EOF est égal à True, ou l'enregistrement actuel a été supprimé. "
                           "L'opération demandée nécessite un enregistrement actuel.");
        break;
    case adErrItemNotFound:
        description = QStringLiteral("Élément introuvable dans la collection correspondant au nom "
                                     "ou à l'ordinal demandé.");
        break;
    case adErrObjectClosed:
        description = QStringLiteral("L'opération n'est pas autorisée si l'objet est fermé.");
        break;
    case adErrObjectOpen:
        description = QStringLiteral("L'opération n'est pas autorisée si l'objet est ouvert.");
        break;
    case adErrInvalidConnection:
        description = QStringLiteral("La connexion ne peut pas être utilisée pour effectuer cette "
                                     "opération. Elle est soit fermée, soit non valide dans ce "
                                     "contexte.");
        break;
    case adErrNoTransaction:
        description = QStringLiteral("Aucune transaction n'est en cours sur la connexion.");
        break;
    case adErrTransactionOpen:
        description = QStringLiteral("Une transaction est déjà en cours sur la connexion : les "
                                     "transactions ne peuvent pas être imbriquées.");
        break;
    // Some values of AdoErrorNumber end here too: 3421 (adErrDataConversion) has no case. As
    // `number` is a plain qint32, the compiler does not warn when a new enumerator lacks one.
    default:
        description = vb::Error::runtimeDescription(number);
        break;
    }
    return vb::Error(number, source, description);
}

} // namespace ado

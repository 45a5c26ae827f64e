/*
 * Turns SQLite's result codes and the provider's size limit into French messages. describe()
 * chooses the sentence by the primary code, looking at the extended code or the engine's own text
 * where that is too coarse. The other messages are built from sizes the caller has measured. These
 * methods return text; a caller that wants to raise it wraps it with providerError().
 */
#include "data/ado/EngineErrors.h"

#include "data/ado/AdoError.h"

#include <QLocale>
#include <sqlite3.h>

namespace ado {

EngineErrors::EngineErrors(qint64 largestText) : largest(largestText) {}

vb::Error EngineErrors::providerError(const QString& source, const QString& description) {
    return vb::Error(adErrProvider, source, description);
}

QString EngineErrors::megabytes() const {
    // Whole units of 1024 × 1024 bytes, rounded down: 10485760 gives 10 Mo, and so does 11000000.
    return QStringLiteral("%1 Mo").arg(largest / (1024 * 1024));
}

QString EngineErrors::number(qint64 count) {
    // The locale is named, so the grouping does not follow the settings of the machine.
    return QLocale(QLocale::French).toString(count);
}

QString EngineErrors::tooLongToWrite(qint64 size) const {
    return QStringLiteral("Le texte est trop long pour la base de mémos : il fait %1 octets, et "
                          "elle n'en accepte pas plus de %2 (%3). Il n'a pas été enregistré.")
        .arg(number(size), number(largest), megabytes());
}

QString EngineErrors::tooLongToShow(const QString& field, qint64 size) const {
    return QStringLiteral("Le champ « %1 » de la base de mémos contient un texte trop long pour "
                          "être affiché : %2 octets, pour %3 au plus (%4).")
        .arg(field, number(size), number(largest), megabytes());
}

// The French description of what the store reported.
QString EngineErrors::describe(sqlite3* db, int code) const {
    // SQLite keeps the message of the latest call on `db`, so describe() must run before anything
    // else uses that connection.
    const QString detail = QString::fromUtf8(sqlite3_errmsg(db));
    // A refused function or table-valued pragma is reported as a plain error.
    if (detail.startsWith(QStringLiteral("not authorized")))
        code = SQLITE_AUTH;
    // The low byte of an extended code is its primary code: 517, a busy snapshot, gives 5,
    // SQLITE_BUSY. Cases here therefore cover their extended variants too.
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("La base de mémos est occupée par un autre programme : la "
                              "modification n'a pas pu être faite. Réessayez dans un instant.");
    case SQLITE_AUTH:
        return QStringLiteral("Instruction refusée : elle demande une opération que la base de "
                              "mémos n'autorise pas (accès à un autre fichier, modification de "
                              "la structure ou fonction non permise).");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("La base de mémos est endommagée.");
    case SQLITE_READONLY:
        return QStringLiteral("La base de mémos est en lecture seule : la modification est "
                              "impossible.");
    case SQLITE_FULL:
        return QStringLiteral("Le disque est plein : la modification n'a pas été enregistrée.");
    case SQLITE_IOERR:
        return QStringLiteral("Erreur de lecture ou d'écriture sur la base de mémos.");
    case SQLITE_TOOBIG:
        return QStringLiteral("Un texte est trop long pour la base de mémos : elle n'en accepte "
                              "et n'en affiche aucun de plus de %1 octets (%2).")
            .arg(number(largest), megabytes());
    // Any interruption is told as a statement that ran too long; interrupting one for another
    // reason would need its own wording.
    case SQLITE_INTERRUPT:
        return QStringLiteral("Instruction arrêtée : elle durait bien plus longtemps que toute "
                              "opération de la base de mémos.");
    case SQLITE_NOMEM:
        return QStringLiteral("La mémoire manque pour travailler sur la base de mémos.");
    case SQLITE_CANTOPEN:
        return QStringLiteral("La base de mémos ou son journal ne peut pas être ouvert (%1).")
            .arg(detail);
    case SQLITE_SCHEMA:
        return QStringLiteral("La structure de la base de mémos a changé pendant l'opération : "
                              "réessayez.");
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
        return QStringLiteral("Valeur ou paramètre refusé par la base de mémos (%1).").arg(detail);
    case SQLITE_CONSTRAINT:
        // The whole code is compared, not its low byte: 787 and 275 both reduce to 19 but mean a
        // foreign key and a CHECK. A caller that passes the primary code gets the general sentence
        // below.
        if (code == SQLITE_CONSTRAINT_FOREIGNKEY)
            return QStringLiteral("Opération refusée : un thème qui contient encore des mémos ne "
                                  "peut pas être supprimé, et un mémo ne peut appartenir qu'à un "
                                  "thème existant.");
        // The sentence takes a failed CHECK to be the limit on the number of records, so a CHECK
        // of another kind added to the store would be reported as a full one.
        if (code == SQLITE_CONSTRAINT_CHECK)
            return QStringLiteral("La base de mémos est pleine : elle ne peut pas contenir plus de "
                                  "32767 thèmes ni plus de 32767 mémos.");
        return QStringLiteral("Opération refusée par une règle de la base de mémos (%1).")
            .arg(detail);
    default:
        return QStringLiteral("Erreur de la base de mémos (%1).").arg(detail);
    }
}

} // namespace ado

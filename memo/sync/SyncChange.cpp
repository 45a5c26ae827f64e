/*
 * Writes a change as JSON and reads one back with every field checked. fromJson() takes the fields
 * in turn, then tests how they fit together: the id against the computer, the parent against the
 * object and branch, the clock, and last the state. The helpers return false and leave a reason in
 * French, so the first thing wrong is the one told. The rest of the sync code builds and splits
 * identifiers through the functions at the end.
 */
#include "sync/SyncChange.h"

#include "data/MemoStore.h"

#include <QDateTime>
#include <QJsonValue>
#include <QRegularExpression>

namespace {

// Fixed width, so that the order of two such texts is the order of their times.
const QString horlogeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ");

// Long enough for a memo's title, however it was typed.
constexpr qsizetype longestName = 64 * 1024;

// Returns false so that a check can give its reason and fail in one expression; a null `why` drops
// the reason.
bool fail(QString* why, const QString& text) {
    if (why)
        *why = text;
    return false;
}

bool text(const QJsonObject& object, const QString& key, QString* value, QString* why,
          qsizetype longest = longestName) {
    const QJsonValue found = object.value(key);
    if (!found.isString())
        return fail(why, QStringLiteral("le champ « %1 » manque ou n'est pas un texte").arg(key));
    *value = found.toString();
    // The limit counts UTF-8 bytes, not characters: an accented letter takes two.
    if (value->toUtf8().size() > longest)
        return fail(why, QStringLiteral("le champ « %1 » est trop long").arg(key));
    return true;
}

bool optionalId(const QJsonObject& object, const QString& key, QString* value, QString* why) {
    // The key has to be there, with null for none. A missing key is undefined rather than null, so
    // it goes on to text() and fails.
    const QJsonValue found = object.value(key);
    if (found.isNull()) {
        value->clear();
        return true;
    }
    return text(object, key, value, why) &&
           (SyncChange::isChangeId(*value) ||
            fail(why, QStringLiteral("le champ « %1 » n'est pas un identifiant").arg(key)));
}

bool checkState(const QJsonObject& etat, bool memo, QString* why) {
    // A deleted object's state must carry the same fields as a live one; only the flag differs.
    if (!etat.value(QStringLiteral("supprime")).isBool())
        return fail(why, QStringLiteral("l'état ne dit pas si l'objet est supprimé"));
    QString value;
    if (!text(etat, QStringLiteral("nom"), &value, why))
        return false;
    if (!memo)
        return true;
    for (const QString& key :
         {QStringLiteral("nomTheme"), QStringLiteral("cree"), QStringLiteral("modifie")})
        if (!text(etat, key, &value, why))
            return false;
    // The memo's text alone has the store's own limit instead of longestName.
    if (!text(etat, QStringLiteral("texte"), &value, why, MemoStore::largestText))
        return false;
    return text(etat, QStringLiteral("theme"), &value, why) &&
           (SyncChange::isChangeId(value) ||
            fail(why, QStringLiteral("le thème du mémo n'est pas un identifiant")));
}

} // namespace

// The computer and the number are not written as fields: both are in the id, from which fromJson()
// takes them back.
QJsonObject SyncChange::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("genre"), genre);
    object.insert(QStringLiteral("objet"), objet);
    object.insert(QStringLiteral("parent"), parent.isEmpty() ? QJsonValue() : QJsonValue(parent));
    object.insert(QStringLiteral("branche"), branche);
    object.insert(QStringLiteral("nomPoste"), nomPoste);
    object.insert(QStringLiteral("horloge"), horloge);
    object.insert(QStringLiteral("etat"), etat);
    return object;
}

std::optional<SyncChange> SyncChange::fromJson(const QJsonObject& object, const QString& poste,
                                               QString* why) {
    SyncChange change;
    change.poste = poste;
    if (!text(object, QStringLiteral("id"), &change.id, why) ||
        !text(object, QStringLiteral("genre"), &change.genre, why) ||
        !text(object, QStringLiteral("objet"), &change.objet, why) ||
        !optionalId(object, QStringLiteral("parent"), &change.parent, why) ||
        !text(object, QStringLiteral("branche"), &change.branche, why) ||
        !text(object, QStringLiteral("nomPoste"), &change.nomPoste, why) ||
        !text(object, QStringLiteral("horloge"), &change.horloge, why))
        return std::nullopt;
    if (!isChangeId(change.id)) {
        fail(why, QStringLiteral("identifiant « %1 » invalide").arg(change.id));
        return std::nullopt;
    }
    // A computer's batches may hold only its own changes, so the part before the colon must be its
    // identifier.
    if (change.id.section(QLatin1Char(':'), 0, 0) != poste) {
        fail(why, QStringLiteral("le changement « %1 » n'est pas de ce poste").arg(change.id));
        return std::nullopt;
    }
    change.numero = numberOf(change.id);
    if (change.genre != QStringLiteral("memo") && change.genre != QStringLiteral("theme")) {
        fail(why, QStringLiteral("genre « %1 » inconnu").arg(change.genre));
        return std::nullopt;
    }
    // A change without a parent makes the object, so its id must serve as object and branch too.
    // One with a parent may not name itself as that parent, which would tie it into a loop.
    if (!isChangeId(change.objet) || !isChangeId(change.branche) ||
        (change.parent.isEmpty() && (change.objet != change.id || change.branche != change.id)) ||
        change.parent == change.id) {
        fail(why, QStringLiteral("le changement « %1 » ne se rattache à rien").arg(change.id));
        return std::nullopt;
    }
    const QDateTime when = QDateTime::fromString(change.horloge, Qt::ISODateWithMs);
    if (!when.isValid()) {
        fail(why, QStringLiteral("horloge « %1 » illisible").arg(change.horloge));
        return std::nullopt;
    }
    // Rewritten in the common form, whatever offset it came with: 12:00:00.000+02:00 becomes
    // 10:00:00.000Z. Ordering by text depends on it.
    change.horloge = when.toUTC().toString(horlogeFormat);
    const QJsonValue etat = object.value(QStringLiteral("etat"));
    if (!etat.isObject()) {
        fail(why, QStringLiteral("le changement « %1 » n'a pas d'état").arg(change.id));
        return std::nullopt;
    }
    change.etat = etat.toObject();
    if (!checkState(change.etat, change.isMemo(), why))
        return std::nullopt;
    return change;
}

bool SyncChange::isComputerId(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{16}$"));
    return pattern.match(text).hasMatch();
}

bool SyncChange::isChangeId(const QString& text) {
    // At most 15 digits and no leading zero: the number fits a qint64, and a double holds it
    // exactly.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{16}:[1-9][0-9]{0,14}$"));
    return pattern.match(text).hasMatch();
}

// Numbers start at 1, so 0 cannot be mistaken for one: "00000000000000ab:12" gives 12, "12" gives
// 0.
qint64 SyncChange::numberOf(const QString& changeId) {
    return isChangeId(changeId) ? changeId.section(QLatin1Char(':'), 1).toLongLong() : 0;
}

QString SyncChange::changeId(const QString& poste, qint64 number) {
    return poste + QLatin1Char(':') + QString::number(number);
}

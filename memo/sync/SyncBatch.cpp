/*
 * Turns a batch of changes into JSON and back. Reading goes from the outside in: size, JSON form,
 * format name, version, the computer and lot the caller expects, then each change through
 * SyncChange::fromJson(). The first failure ends the reading with a reason, and the caller's batch
 * is filled only once the last change has passed.
 */
#include "sync/SyncBatch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {
const QString formatName = QStringLiteral("memo-sync");
} // namespace

QByteArray SyncBatch::toBytes() const {
    QJsonArray list;
    for (const SyncChange& change : changes)
        list.append(change.toJson());
    QJsonObject object;
    object.insert(QStringLiteral("format"), formatName);
    object.insert(QStringLiteral("version"), formatVersion);
    object.insert(QStringLiteral("poste"), poste);
    object.insert(QStringLiteral("nomPoste"), nomPoste);
    object.insert(QStringLiteral("lot"), lot);
    object.insert(QStringLiteral("changes"), list);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

SyncBatch::Reading SyncBatch::parse(const QByteArray& bytes, const QString& poste, qint64 lot,
                                    SyncBatch* batch, QString* why) {
    const auto damaged = [why](const QString& reason) {
        *why = reason;
        return Reading::damaged;
    };
    // Tested before parsing, so that an oversized file never becomes a JSON tree in memory.
    if (bytes.size() > largestFile)
        return damaged(QStringLiteral("fichier trop grand"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return damaged(QStringLiteral("fichier incomplet ou illisible"));
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("format")).toString() != formatName)
        return damaged(QStringLiteral("fichier d'un autre programme"));
    // Must be a whole number from 1 up: 1.5 turns into 1 as a qint64, no longer equals itself, and
    // the file is damaged.
    const QJsonValue version = object.value(QStringLiteral("version"));
    if (!version.isDouble() || version.toDouble() < 1 ||
        version.toDouble() != double(qint64(version.toDouble())))
        return damaged(QStringLiteral("version illisible"));
    // Decided before the fields below are looked at, since a later layout may hold them
    // differently: version 2 gives future, not damaged.
    if (version.toDouble() > formatVersion) {
        *why = QStringLiteral("fichier d'une version plus récente de memo (%1)")
                   .arg(qint64(version.toDouble()));
        return Reading::future;
    }
    // JSON numbers are doubles, hence the comparison as doubles. A missing lot reads as 0.
    if (object.value(QStringLiteral("poste")).toString() != poste ||
        object.value(QStringLiteral("lot")).toDouble() != double(lot))
        return damaged(QStringLiteral("le fichier ne porte pas son nom"));
    const QJsonValue name = object.value(QStringLiteral("nomPoste"));
    const QJsonValue list = object.value(QStringLiteral("changes"));
    if (!name.isString() || !list.isArray())
        return damaged(QStringLiteral("fichier incomplet ou illisible"));
    SyncBatch read;
    read.poste = poste;
    read.nomPoste = name.toString();
    read.lot = lot;
    for (const QJsonValue& item : list.toArray()) {
        QString reason;
        const std::optional<SyncChange> change =
            item.isObject() ? SyncChange::fromJson(item.toObject(), poste, &reason) : std::nullopt;
        if (!change)
            return damaged(reason.isEmpty() ? QStringLiteral("changement illisible") : reason);
        read.changes.append(*change);
    }
    *batch = std::move(read);
    return Reading::whole;
}

#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// One change of a theme or a memo as the shared folder carries it: the
// object's whole state after the change, and the change it was made on.
struct SyncChange {
    // "<computer>:<n>", n counting that computer's changes from 1.
    QString id;
    // "memo" or "theme".
    QString genre;
    // The global identifier of the object: the id of the change that made it.
    QString objet;
    // The change this one was made on; empty for the one that made the object.
    QString parent;
    // The global identifier of the memo that its author was changing: the
    // object's, or a conflict copy's.
    QString branche;
    QString poste;
    // The computer's name, as its conflict copies are titled.
    QString nomPoste;
    // UTC, "yyyy-MM-ddTHH:mm:ss.zzzZ": orders only what the history does not.
    QString horloge;
    qint64 numero = 0;
    // "supprime", "nom", and for a memo "texte", "theme", "nomTheme", "cree",
    // "modifie".
    QJsonObject etat;

    bool deleted() const { return etat.value(QStringLiteral("supprime")).toBool(); }
    bool isMemo() const { return genre == QStringLiteral("memo"); }

    QJsonObject toJson() const;
    // A change of `poste`'s as a batch holds it; nothing, with the reason in
    // French, when any part of it is missing, of the wrong kind or beyond bounds.
    static std::optional<SyncChange> fromJson(const QJsonObject& object, const QString& poste,
                                              QString* why);

    // Whether `text` is a computer's identifier, or a change's.
    static bool isComputerId(const QString& text);
    static bool isChangeId(const QString& text);
    // The number of a change's id; 0 for a text that is none.
    static qint64 numberOf(const QString& changeId);
    static QString changeId(const QString& poste, qint64 number);
};

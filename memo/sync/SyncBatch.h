#pragma once

#include "sync/SyncChange.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One file of a computer's folder: the changes it sent at once, applied
// together or not at all.
struct SyncBatch {
    // The layout this program writes and reads; a file of a later one waits.
    static constexpr int formatVersion = 1;
    // The largest file read, whatever it holds.
    static constexpr qsizetype largestFile = 256 * 1024 * 1024;

    QString poste;
    QString nomPoste;
    qint64 lot = 0;
    QList<SyncChange> changes;

    QByteArray toBytes() const;

    enum class Reading { whole, damaged, future };
    // Reads a file found as batch `lot` of `poste`; whole only when every
    // part of it is there and well formed. The reason, in French, otherwise.
    static Reading parse(const QByteArray& bytes, const QString& poste, qint64 lot,
                         SyncBatch* batch, QString* why);
};

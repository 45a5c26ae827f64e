#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The shared folder as the files of one computer see it: a folder of its own
// to write batches into, and the other computers' folders to read.
class SyncFolder {
public:
    explicit SyncFolder(QString path);

    QString path() const { return root; }
    QString computerFolder(const QString& poste) const;
    // "000000000007.json".
    static QString batchName(qint64 lot);

    // Writes batch `lot` of `poste` under a temporary name, synced, then
    // renamed into place; false with the reason, in French, otherwise.
    bool write(const QString& poste, qint64 lot, const QByteArray& bytes, QString* error) const;

    // The other computers whose folders are there; false, with the reason,
    // when the folder itself cannot be read.
    bool computers(const QString& own, QStringList* found, QString* error) const;

    enum class Found { absent, read, unreadable };
    Found read(const QString& poste, qint64 lot, QByteArray* bytes, QString* error) const;

private:
    QString root;
};

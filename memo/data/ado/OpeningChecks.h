#pragma once

#include "data/ado/StorePolicy.h"

#include <QByteArray>
#include <QString>

namespace ado {

// What is checked of a store's file, its folder and the journals beside it
// before the engine sees any of them: the engine would take a missing file for
// a new database, an empty one for a valid one, and the journals beside a file
// in at its first read without asking whether they were written for it.
// Raises vb::Error with `source` at the first that fails; nothing is changed.
class OpeningChecks {
public:
    OpeningChecks(const QString& path, const QString& source, const StorePolicy& policy);

    QString name() const { return storeName; }
    QString folder() const { return storeFolder; }
    // A rollback journal to be taken in, which writes into the file.
    bool journalToPlay() const { return toPlay; }
    QString journalName() const { return storeName + QStringLiteral("-journal"); }
    // A write-ahead journal is beside the file, left as found if it is refused.
    bool walFound() const { return walThere; }
    // What a journal makes of the store is checked in full before it is used.
    bool recovering() const { return fromJournal; }

    // Why a store found damaged, or found to be no store, is not opened.
    QString damaged() const;
    QString notStore() const;
    // Why a store of layout `version` is not opened, or an empty text: a newer
    // layout than the policy's is told apart from what is no store at all.
    QString versionRefusal(qint32 version) const;
    // Why a rollback journal to be taken in cannot be checked first.
    QString uncheckable(int number) const;

    // Whether an opening of `path` takes the rollback journal beside it as
    // the store's own. False when there is none.
    static bool takesJournal(const QString& path);

private:
    void checkFile();
    void checkFolder();
    void checkCompanions();
    QString foreignCompanion(const QString& companion) const;

    QString path;
    QString source;
    const StorePolicy& policy;
    QString storeName;
    QString storeFolder;
    QByteArray header;
    bool toPlay = false;
    bool walThere = false;
    bool fromJournal = false;
};

} // namespace ado

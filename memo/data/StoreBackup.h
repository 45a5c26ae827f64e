#pragma once

#include <QDate>
#include <QString>

namespace ado {
class Connection;
}

// A copy of the memo store a day, so that a store damaged or emptied by
// mistake can be put back as it was on one of the last days. The copies are
//   <folder>/Memo-YYYY-MM-DD.mdb   (local date; folder and files owner-only)
// taken from the open store through the engine's online backup, so that they
// are whole even while the store is in use. Only the newest copies by the
// date in their names are kept; no other file of the folder is touched.
class StoreBackup {
public:
    // $XDG_DATA_HOME/Tarvelle/sauvegardes (~/.local/share when unset).
    static QString defaultFolder();
    explicit StoreBackup(const QString& folder = defaultFolder());

    static constexpr int kept = 7;
    static QString fileName(const QDate& day);
    QString folder() const { return copies; }

    // Copies the open store as the copy of `day` unless a whole copy has that
    // name already (a link, an empty or a damaged file there is replaced), then
    // deletes the copies beyond the newest `kept`. False with the reason, in
    // French, when either could not be done; the store is never changed.
    bool makeCopy(const ado::Connection& store, const QDate& day, QString* error) const;

    // Today's copy, at the program's start: a failure is one line on the
    // error output, and the program goes on.
    void atStart(const ado::Connection& store) const;

    // Makes the folder when it is missing and keeps it owner-only; false with
    // the reason, in French, when it cannot be used.
    bool makeFolder(QString* error) const;

private:
    bool prune(const QDate& day, QString* error) const;

    QString copies;
};

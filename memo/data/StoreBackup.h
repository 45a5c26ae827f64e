#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

namespace ado {
class Connection;
}
struct sqlite3;

// A copy of the memo store a day, so that a store damaged or emptied by
// mistake can be put back as it was on one of the last days. The copies are
//   <folder>/Memo-YYYY-MM-DD.mdb   (local date; folder and files owner-only)
// taken from the open store through the engine's online backup, so that they
// are whole even while the store is in use. Only the newest copies by the
// date in their names are kept; no other file of the folder is touched.
class StoreBackup {
public:
    // $XDG_DATA_HOME/Tarvelle/sauvegardes (~/.local/share when unset), which
    // holds the copies' folder of every program folder.
    static QString rootFolder();
    // The copies' folder of the store of `programFolder`, in rootFolder():
    // <last name of the folder>-<8 hex digits of a hash of its canonical path>,
    // so that two program folders never share their copies, whatever their
    // names, and a link to a folder leads to the folder's own copies.
    static QString folderFor(const QString& programFolder);

    // The copies of the running program's store.
    StoreBackup();
    explicit StoreBackup(const QString& folder);

    static constexpr int kept = 7;
    static QString fileName(const QDate& day);
    QString folder() const { return copies; }

    // Copies the open store as the copy of `day` unless a whole copy has that
    // name already (a link, an empty or a damaged file there is replaced), then
    // deletes the copies beyond the newest `kept`. False with the reason, in
    // French, when either could not be done; the store is never changed.
    bool makeCopy(const ado::Connection& store, const QDate& day, QString* error) const;
    // Whether a whole copy of `day` is there already.
    bool hasCopy(const QDate& day) const;
    // The same, of a store that is being opened.
    bool makeCopy(sqlite3* store, const QDate& day, QString* error) const;
    // Before the store is brought up to a later layout: the day's copy when
    // there is none yet; when there is one, it may be older than the store,
    // so the store as it is now is kept beside it as upgradeKeptName(when),
    // which the pruning never deletes.
    bool makeCopyBeforeUpgrade(sqlite3* store, const QDateTime& when, QString* error) const;
    static QString upgradeKeptName(const QDateTime& when);

    // Today's copy, at the program's start: a failure is one line on the
    // error output, and the program goes on.
    void atStart(const ado::Connection& store) const;
    // A copy's failure as that one line.
    static void report(QString error);

    // Makes the folder when it is missing and keeps it owner-only; false with
    // the reason, in French, when it cannot be used.
    bool makeFolder(QString* error) const;

private:
    bool prune(const QDate& day, QString* error) const;
    bool writeCopy(sqlite3* store, const QString& name, const QString& notMade,
                   QString* error) const;

    QString copies;
};

#pragma once

#include <QDateTime>
#include <QString>

// Puts a copy of the memo store back as the store of a program folder. Done
// by hand, the journal of the store replaced stays beside the copy, and the
// engine would take it into the copy at the next opening.
class StoreRestore {
public:
    // Replaces <programFolder>/Memo.mdb by `file` once `file` has passed every
    // check of a store at opening, the full one included. The store replaced is
    // first kept, with the journals beside it, in `copiesFolder` (when empty,
    // the folder of that store's daily copies) under keptName(); its journals
    // then go, and the checked copy takes the store's name in one step. The
    // caller holds the program folder's lock, so that no memo works on the
    // store meanwhile.
    // Returns one line, in French, saying what was done; raises vb::Error with
    // the reason, in French, leaving the store and the journals beside it as
    // they were.
    static QString restore(const QString& programFolder, const QString& file,
                           const QString& copiesFolder = QString());

    // Memo-avant-restauration-YYYY-MM-DD-HHMMSS.mdb, local time: never the
    // name of a daily copy, so never deleted with them.
    static QString keptName(const QDateTime& when);
};

#pragma once

#include "data/StoreBackup.h"

#include <QDate>
#include <QString>
#include <atomic>
#include <functional>
#include <thread>

namespace ado {
class Connection;
}
struct sqlite3;

// Today's copy of the store, taken in a thread of its own through a reading
// connection of its own, so that the window and its keys never wait for the
// pages to be read, written and synced. The copy holds the store as it was
// when this object was made: what is saved afterwards goes to the journal
// beside the store and is left out of it. A failure is one line on the error
// output, as from StoreBackup::atStart.
//
// At the first start of a day (no copy of the day yet) whose opening did not
// read every page, the same connection first reads every page of the store
// as the copy will hold it: a damaged store is not copied, so that it pushes
// no sound copy out, and the program is told in the window's thread.
class DayCopy {
public:
    // What the program does, in the window's thread, once the check has
    // found the store damaged.
    struct Damaged {
        // Before the store takes no more writes: what the user typed and
        // the store does not hold yet.
        std::function<void()> keepPending;
        // Then, once: tells the user, in French, what was found.
        std::function<void(const QString& notice)> tell;
    };

    DayCopy(const StoreBackup& copies, const ado::Connection& store, const QDate& day,
            Damaged damaged = {});
    // Waits for the copy: the store is closed, its journal written back into
    // it, only once no other connection reads it. A check under way is
    // stopped first.
    ~DayCopy();
    DayCopy(const DayCopy&) = delete;
    DayCopy& operator=(const DayCopy&) = delete;

    // Blocks until the copy is made or has failed.
    void wait();
    // After wait(): every page of the store was read by this copy's check.
    bool checkedStore() const { return checked; }

    // What the user is told of a store found damaged, whose daily copies are
    // in `copiesFolder`.
    static QString notice(const QString& storeName, const QString& copiesFolder);

private:
    std::thread worker;
    std::atomic<bool> stopping{false};
    bool checked = false;
};

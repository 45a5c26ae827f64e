#pragma once

#include "data/StoreBackup.h"

#include <QDate>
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
class DayCopy {
public:
    DayCopy(const StoreBackup& copies, const ado::Connection& store, const QDate& day);
    // Waits for the copy: the store is closed, its journal written back into
    // it, only once no other connection reads it.
    ~DayCopy();
    DayCopy(const DayCopy&) = delete;
    DayCopy& operator=(const DayCopy&) = delete;

    // Blocks until the copy is made or has failed.
    void wait();

private:
    std::thread worker;
};

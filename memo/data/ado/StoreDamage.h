#pragma once

#include <atomic>

namespace ado {

// Damage found in an open store by a check that runs beside its connection,
// in a thread of its own. Once found, no clean close is recorded for the
// store, so that its next opening checks every page; once the program has
// written what it must keep, the store takes no more writes.
class StoreDamage {
public:
    void find() { damaged = true; }
    bool found() const { return damaged; }
    void refuseWrites() {
        damaged = true;
        refusing = true;
    }
    bool writesRefused() const { return refusing; }

private:
    std::atomic<bool> damaged{false};
    std::atomic<bool> refusing{false};
};

} // namespace ado

#pragma once

#include "data/StoreVersion.h"

// While it lives, the program knows one more layout of the store than it
// ships with, as the next build will: memos get a pin and a table of labels,
// each memo of an older store is labelled "ancien" on the way up, and one of
// the reading queries changes its text.
class NextStoreVersion {
public:
    NextStoreVersion();
    ~NextStoreVersion();
    NextStoreVersion(const NextStoreVersion&) = delete;
    NextStoreVersion& operator=(const NextStoreVersion&) = delete;

    // The layout that follows the newest known now.
    static StoreVersion layout();
};

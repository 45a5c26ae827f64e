#pragma once

#include "data/StoreVersion.h"

#include <QList>

// The layouts of the memo store that the program knows, oldest first. New
// stores are made at the newest; an older store is brought up to it when it
// is opened, and a store of a version beyond it is not opened at all.
class StoreVersions {
public:
    static const QList<StoreVersion>& all();
    static const StoreVersion& newest();
    // Null for a number that is no known version.
    static const StoreVersion* find(qint32 number);

    // Adds a version after the newest, its number the next one: how a build
    // tries out the next layout, and its upgrade, before the layout ships.
    // False, with nothing added, when the number does not follow.
    static bool add(const StoreVersion& version);
    // Takes back the newest version added; the program's own stay.
    static void removeAdded();
};

#pragma once

#include "data/ado/Connection.h"

#include <QString>
#include <memory>

// The connection to the memo store that the program makes: the connection
// string it builds from its folder, and the cursors it asks for.
class StoreConnection {
public:
    // Names Memo.mdb in `folder` as the program does, with a backslash
    // before the file's name.
    static QString connectionString(const QString& folder);
    // A connection opened on Memo.mdb in `folder` as the program opens it.
    static std::shared_ptr<ado::Connection> open(const QString& folder);
};

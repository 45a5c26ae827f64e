#pragma once

#include "data/ado/Connection.h"

#include <functional>
#include <memory>

// Store steps that must not be left half done: they run as one transaction on
// the connection, and when one of them fails the store is left as it was and
// the error goes on to the caller.
class Transaction {
public:
    static void run(const std::shared_ptr<ado::Connection>& connection,
                    const std::function<void()>& steps);
};

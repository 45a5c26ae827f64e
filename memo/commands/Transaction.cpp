#include "commands/Transaction.h"

#include "runtime/Error.h"

void Transaction::run(const std::shared_ptr<ado::Connection>& connection,
                      const std::function<void()>& steps) {
    if (!connection)
        throw vb::Error::runtime(vb::errObjectVariableNotSet);
    connection->BeginTrans();
    try {
        steps();
    } catch (...) {
        connection->RollbackTrans();
        throw;
    }
    // A commit that fails undoes the transaction itself.
    connection->CommitTrans();
}

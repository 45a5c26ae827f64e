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
        // The caller is told why the steps failed: an undoing that fails as
        // well must not take the place of that error.
        try {
            connection->RollbackTrans();
        } catch (...) {
        }
        throw;
    }
    // A commit that fails undoes the transaction itself.
    connection->CommitTrans();
}

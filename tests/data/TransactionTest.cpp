/*
 * Checks how a connection begins, commits and rolls back transactions, and which errors it raises
 * when it cannot. Writes go through one clsDataSource on the fixture's connection, while RawStore
 * reads the file from outside, so the tests can tell what is pending from what is committed.
 * SQLite's own autocommit flag confirms whether a transaction is really open. A last test, which
 * needs no store, fixes the numeric values of the ado constants.
 */
#include "StoreFileFixture.h"
#include "support/RawConnection.h"

#include "data/ado/AdoError.h"
#include "data/ado/SqliteProvider.h"
#include "data/clsDataSource.h"
#include "runtime/Error.h"

#include <functional>
#include <sqlite3.h>

namespace {

class Transactions : public StoreFileFixture {
protected:
    // The source is bound to the connection that the tests begin and commit on, so its writes fall
    // inside their transactions.
    void SetUp() override {
        createStore();
        connection = open();
        source.setConnect(connection);
    }

    // Joins the committed theme names in rank order. The inner SELECT sorts before the names are
    // joined, and coalesce turns the NULL that group_concat gives for no rows into an empty text.
    QString themes() const {
        return RawStore::value(storePath(), "SELECT coalesce(group_concat(NomTheme, ','), '') FROM "
                                            "(SELECT NomTheme FROM Themes ORDER BY Rang)");
    }
    qint32 memoCount() const {
        return RawStore::value(storePath(), "SELECT count(*) FROM Memos").toInt();
    }
    // The handle belongs to the connection's provider; the tests borrow it and must not close it.
    sqlite3* handle() const { return connection->provider(QString()).handle(); }

    // The error that `action` raises, or number 0 when it raises none.
    static vb::Error failure(const std::function<void()>& action) {
        // Catches vb::Error alone; another kind of exception goes on to the test framework and
        // fails the test.
        try {
            action();
        } catch (const vb::Error& error) {
            return error;
        }
        return vb::Error(0, QString(), QString());
    }

    std::shared_ptr<ado::Connection> connection;
    clsDataSource source;
};

} // namespace

TEST_F(Transactions, WritesReachTheFileOnlyAtTheCommitAndAreSeenMeanwhileOnTheConnection) {
    EXPECT_EQ(connection->BeginTrans(), 1);
    source.Lire("sp_Theme_Insert", {"Maison"});
    source.Lire("sp_Theme_Insert", {"Travail"});
    // Read on the connection that holds the transaction, so both pending themes must appear
    // although the file does not show them yet.
    const auto inside = source.Lire("sp_Theme_GetAll", {});
    ASSERT_EQ(inside->RecordCount(), 2);
    inside->MoveLast();
    EXPECT_EQ(inside->Fields().Item(1).Value(), vb::Variant("Travail"));
    EXPECT_EQ(themes(), "") << "another reader sees nothing before the commit";

    connection->CommitTrans();
    EXPECT_EQ(themes(), "Maison,Travail");
    // SQLite reports 1 when no transaction is open and 0 inside one.
    EXPECT_EQ(sqlite3_get_autocommit(handle()), 1);
    // Writes after the commit run on their own again.
    source.Lire("sp_Theme_Insert", {"Loisirs"});
    EXPECT_EQ(themes(), "Maison,Travail,Loisirs");
}

TEST_F(Transactions, RollbackUndoesEveryWriteEvenAfterAFailedOne) {
    source.Lire("sp_Theme_Insert", {"Maison"});
    source.Lire("sp_Memo_Insert", {qint16(1), "Clés", "sous le pot "});

    connection->BeginTrans();
    // Empties theme 1 inside the transaction; the memo count of 1 at the end shows that the
    // rollback brought "Clés" back.
    source.Lire("sp_Theme_DeleteMemos", {qint16(1)});
    source.Lire("sp_Theme_Insert", {"Travail"});
    // Refused by the store; the transaction goes on.
    const vb::Error refused = failure([&] {
        source.Lire("sp_Memo_Insert", {qint16(9), "t", "c "});
    });
    EXPECT_EQ(refused.source(), "ADODB.Command");
    // Still 0: the refused insert must undo itself without ending the transaction around it.
    EXPECT_EQ(sqlite3_get_autocommit(handle()), 0);
    // Maison and the pending Travail, so the write made before the failure is kept until the
    // rollback.
    EXPECT_EQ(source.Lire("sp_Theme_GetAll", {})->RecordCount(), 2);

    connection->RollbackTrans();
    EXPECT_EQ(themes(), "Maison");
    EXPECT_EQ(memoCount(), 1);
    EXPECT_EQ(source.Lire("sp_Theme_GetAll", {})->RecordCount(), 1);
    EXPECT_EQ(sqlite3_get_autocommit(handle()), 1);
}

TEST_F(Transactions, AFailedCommitLeavesNothingBehindAndNoTransactionOpen) {
    source.Lire("sp_Theme_Insert", {"Maison"});
    // Foreign keys checked only at the commit: the commit itself fails.
    sqlite3_set_authorizer(handle(), nullptr, nullptr);
    // SQLite switches this setting off at the next commit or rollback, so a write committed on its
    // own between here and BeginTrans would lose it.
    ASSERT_EQ(sqlite3_exec(handle(), "PRAGMA defer_foreign_keys = ON", nullptr, nullptr, nullptr),
              SQLITE_OK);
    connection->BeginTrans();
    source.Lire("sp_Theme_Insert", {"Travail"});
    // Theme 9 does not exist, but the deferred check lets the insert through and leaves the error
    // to the commit.
    source.Lire("sp_Memo_Insert", {qint16(9), "perdu", "c "});

    const vb::Error error = failure([&] { connection->CommitTrans(); });
    EXPECT_EQ(error.number(), ado::adErrProvider);
    EXPECT_EQ(error.source(), "ADODB.Connection");
    EXPECT_TRUE(error.description().startsWith("Opération refusée"))
        << error.description().toStdString();
    // SQLite keeps a transaction open when its COMMIT fails on a foreign key, so a 1 here means
    // that CommitTrans also rolled it back.
    EXPECT_EQ(sqlite3_get_autocommit(handle()), 1);
    EXPECT_EQ(themes(), "Maison");
    EXPECT_EQ(memoCount(), 0);
    // Nothing is left to undo, and the next write is committed on its own.
    EXPECT_EQ(failure([&] { connection->RollbackTrans(); }).number(), ado::adErrNoTransaction);
    // If the failed transaction were still open, this theme would stay invisible to the outside
    // read below.
    source.Lire("sp_Theme_Insert", {"Loisirs"});
    EXPECT_EQ(themes(), "Maison,Loisirs");
}

TEST_F(Transactions, MisuseIsRefused) {
    struct Case {
        const char* name;
        std::function<void(ado::Connection&)> action;
        qint32 number;
    };
    const Case cases[] = {
        {"commit without a transaction", [](ado::Connection& c) { c.CommitTrans(); },
         ado::adErrNoTransaction},
        {"rollback without a transaction", [](ado::Connection& c) { c.RollbackTrans(); },
         ado::adErrNoTransaction},
        {"second transaction",
         [](ado::Connection& c) {
             c.BeginTrans();
             // The first call must succeed; the error expected is the one for a transaction
             // already open, as transactions do not nest here.
             c.BeginTrans();
         },
         ado::adErrTransactionOpen},
        {"commit twice",
         [](ado::Connection& c) {
             c.BeginTrans();
             c.CommitTrans();
             c.CommitTrans();
         },
         ado::adErrNoTransaction},
    };
    for (const Case& c : cases) {
        // A new connection for each case, because "second transaction" ends with its first
        // transaction still open.
        auto fresh = open();
        const vb::Error error = failure([&] { c.action(*fresh); });
        EXPECT_EQ(error.number(), c.number) << c.name;
        EXPECT_EQ(error.source(), "ADODB.Connection") << c.name;
    }
    // This connection was never opened, which must give a different error from a missing
    // transaction.
    ado::Connection closed;
    EXPECT_EQ(failure([&] { closed.BeginTrans(); }).number(), ado::adErrInvalidConnection);
}

TEST_F(Transactions, ABusyStoreFailsAtTheBeginningBeforeAnythingChanges) {
    RawConnection other(storePath());
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write.
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    // The failure has to come from BeginTrans itself, so it must ask for the write lock straight
    // away. A deferred BEGIN would succeed here and the refusal would come only at the first
    // write.
    const vb::Error error = failure([&] { connection->BeginTrans(); });
    EXPECT_TRUE(error.description().startsWith("La base de mémos est occupée"))
        << error.description().toStdString();
    // Releases the write lock, without which the BeginTrans below would be refused again.
    other.exec("COMMIT");
    other.close();

    // No transaction was left open: the next one begins.
    EXPECT_EQ(failure([&] { connection->CommitTrans(); }).number(), ado::adErrNoTransaction);
    EXPECT_EQ(connection->BeginTrans(), 1);
    connection->RollbackTrans();
}

// Compares each constant with a literal number, so that code passing the bare number keeps its
// meaning if the declarations are edited.
TEST(AdoConstants, TheNumbersThatCodeForTheAccessLayerPasses) {
    const struct {
        const char* name;
        qint32 constant;
        qint32 value;
    } cases[] = {
        {"adUseServer", ado::adUseServer, 2},
        {"adUseClient", ado::adUseClient, 3},
        {"adCmdText", ado::adCmdText, 1},
        {"adCmdTable", ado::adCmdTable, 2},
        {"adCmdStoredProc", ado::adCmdStoredProc, 4},
        {"adStateClosed", ado::adStateClosed, 0},
        {"adStateOpen", ado::adStateOpen, 1},
        {"adLockUnspecified", ado::adLockUnspecified, -1},
        {"adLockReadOnly", ado::adLockReadOnly, 1},
        {"adLockOptimistic", ado::adLockOptimistic, 3},
        {"adOptionUnspecified", ado::adOptionUnspecified, -1},
        {"adConnectUnspecified", ado::adConnectUnspecified, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.constant, c.value) << c.name;
    // What the connection takes: the two cursor locations, nothing else.
    ado::Connection connection;
    // The server cursor is the default, and the location can be changed on a connection that is
    // not open.
    EXPECT_EQ(connection.CursorLocation(), ado::adUseServer);
    connection.setCursorLocation(ado::adUseClient);
    EXPECT_EQ(connection.CursorLocation(), ado::adUseClient);
    EXPECT_THROW(connection.setCursorLocation(ado::adUseNone), vb::Error);
    // Setting the cursor location, accepted or refused, must not open the connection.
    EXPECT_EQ(connection.State(), ado::adStateClosed);
}

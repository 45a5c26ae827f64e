#include "CommandsFixture.h"
#include "commands/Transaction.h"
#include "runtime/Error.h"

#include <cstring>
#include <functional>
#include <sqlite3.h>
#include <stdexcept>

namespace {

class TransactionRun : public CommandsFixture {
protected:
    // The themes as the connection sees them, its own writes not yet
    // committed included.
    static qint32 themesSeen(const std::shared_ptr<ado::Connection>& connection) {
        clsDataSource source;
        source.setConnect(connection);
        return source.Lire(QStringLiteral("sp_Theme_GetAll"), {})->RecordCount();
    }
    QString themesStored() const {
        return RawStore::value(storePath(),
                               QStringLiteral("SELECT coalesce(group_concat(NomTheme), "
                                              "'') FROM Themes"));
    }
};

} // namespace

// What the caller is told is why the steps failed, even when undoing them
// fails as well.
TEST_F(TransactionRun, AFailedStepReachesTheCallerWhateverTheUndoingMeets) {
    struct Case {
        const char* name;
        // Done by the steps before they fail: how the undoing will go.
        std::function<void(ado::Connection&)> before;
        // The themes the connection sees afterwards, or -1 when the engine
        // still holds the steps' transaction: whatever it holds then is not
        // the point here.
        qint32 seen;
        // What the file holds once the connection is closed.
        const char* stored;
    };
    const Case cases[] = {
        {"the undoing goes through", [](ado::Connection&) {}, 0, ""},
        {"the engine refuses the undoing", [](ado::Connection& c) { refuseRollback(c); }, -1, ""},
        {"the steps already ended the transaction", [](ado::Connection& c) { c.CommitTrans(); }, 1,
         "perdu"},
    };
    struct Failure {
        const char* name;
        std::function<void()> raise;
        std::function<void(std::exception_ptr)> check;
    };
    const Failure failures[] = {
        {"an error of the program",
         [] {
             throw vb::Error(vb::errOverflow, QStringLiteral("Memo"), QStringLiteral("premier"));
         },
         [](std::exception_ptr caught) {
             try {
                 std::rethrow_exception(caught);
             } catch (const vb::Error& error) {
                 EXPECT_EQ(error.number(), vb::errOverflow);
                 EXPECT_EQ(error.source(), QStringLiteral("Memo"));
                 EXPECT_EQ(error.description(), QStringLiteral("premier"));
             } catch (...) {
                 ADD_FAILURE() << "another error";
             }
         }},
        {"any other exception", [] { throw std::runtime_error("premier"); },
         [](std::exception_ptr caught) {
             try {
                 std::rethrow_exception(caught);
             } catch (const vb::Error& error) {
                 ADD_FAILURE() << "another error: " << error.description().toStdString();
             } catch (const std::runtime_error& error) {
                 EXPECT_STREQ(error.what(), "premier");
             }
         }},
    };
    for (const Case& c : cases) {
        for (const Failure& f : failures) {
            SCOPED_TRACE(std::string(c.name) + ", " + f.name);
            RawStore::exec(storePath(), QStringLiteral("DELETE FROM Themes"));
            std::exception_ptr caught;
            {
                const auto connection = StoreConnection::open(programFolder());
                clsDataSource source;
                source.setConnect(connection);
                try {
                    Transaction::run(connection, [&] {
                        source.Lire(QStringLiteral("sp_Theme_Insert"), {QStringLiteral("perdu")});
                        c.before(*connection);
                        f.raise();
                    });
                } catch (...) {
                    caught = std::current_exception();
                }
                if (c.seen >= 0) {
                    EXPECT_EQ(themesSeen(connection), c.seen);
                }
            }
            ASSERT_TRUE(caught) << "the failure was not reported";
            f.check(caught);
            EXPECT_EQ(themesStored(), QString::fromUtf8(c.stored));
        }
    }
}

namespace {

// Refuses the next undoing only: the engine keeps the transaction it could not
// undo, and the one after is let through.
int rollbacksToRefuse = 0;
int refusingOneRollback(void*, int action, const char* operation, const char*, const char*,
                        const char*) {
    if (action == SQLITE_TRANSACTION && operation && std::strcmp(operation, "ROLLBACK") == 0 &&
        rollbacksToRefuse > 0) {
        --rollbacksToRefuse;
        return SQLITE_DENY;
    }
    return SQLITE_OK;
}

} // namespace

// A write reported as done after an undoing that failed is in the file: it
// never joins the transaction that the engine kept, to be lost with it.
TEST_F(TransactionRun, AWriteAfterAFailedUndoingIsStoredOrRefusedNeverLost) {
    for (const int refusals : {1, 1000}) {
        SCOPED_TRACE(refusals == 1 ? "the next undoing goes through" : "no undoing goes through");
        RawStore::exec(storePath(), QStringLiteral("DELETE FROM Themes"));
        bool reported = false;
        {
            const auto connection = StoreConnection::open(programFolder());
            clsDataSource source;
            source.setConnect(connection);
            try {
                Transaction::run(connection, [&] {
                    source.Lire(QStringLiteral("sp_Theme_Insert"), {QStringLiteral("perdu")});
                    rollbacksToRefuse = refusals;
                    sqlite3_set_authorizer(connection->provider(QString()).handle(),
                                           &refusingOneRollback, nullptr);
                    throw vb::Error(vb::errOverflow, QStringLiteral("Memo"),
                                    QStringLiteral("premier"));
                });
                ADD_FAILURE() << "the failure was not reported";
            } catch (const vb::Error& error) {
                EXPECT_EQ(error.description(), QStringLiteral("premier"));
            }
            try {
                source.Lire(QStringLiteral("sp_Theme_Insert"), {QStringLiteral("gardé")});
                reported = true;
            } catch (const vb::Error& error) {
                EXPECT_TRUE(error.description().contains(QStringLiteral("n'a pas pu être annulée")))
                    << error.description().toStdString();
            }
        }
        rollbacksToRefuse = 0;
        EXPECT_EQ(reported, refusals == 1);
        EXPECT_EQ(themesStored(), reported ? QStringLiteral("gardé") : QString());
    }
}

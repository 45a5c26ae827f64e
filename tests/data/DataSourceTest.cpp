/*
 * Runs clsDataSource against a real store file and checks what its methods return, what they
 * change and which errors they raise. The fixture creates the store and opens one connection, and
 * connected() puts a fresh source on that shared connection. RawStore works on the same file by
 * its path, beside the source, to put rows in place and to read back what a call really left
 * there.
 */
#include "StoreFileFixture.h"

#include "data/clsDataSource.h"
#include "runtime/Error.h"

#include <functional>
#include <type_traits>

namespace {

class DataSource : public StoreFileFixture {
protected:
    // The store must exist before open() is called on it.
    void SetUp() override {
        createStore();
        connection = open();
    }
    // Makes a new source at each call, on the fixture's one connection, so a test can drop a
    // source while the fixture still holds the connection.
    std::shared_ptr<clsDataSource> connected() {
        auto source = std::make_shared<clsDataSource>();
        source->setConnect(connection);
        return source;
    }
    std::shared_ptr<ado::Connection> connection;
};

} // namespace

TEST_F(DataSource, EmptyArrayRunsWithoutParametersAndCountsNothing) {
    // The query is stored as a row, name then SQL, so that Ecrire can run it by name. One memo is
    // there for it to delete.
    RawStore::exec(storePath(),
                   "INSERT INTO Requetes VALUES ('sp_Test_Purge', 'DELETE FROM Memos'); "
                   "INSERT INTO Themes VALUES (1, 'A', 1); "
                   "INSERT INTO Memos VALUES (1, 1, 'm', 'c', '2000-01-01 00:00:00', "
                   "'2000-01-01 00:00:00', 1)");
    auto source = connected();
    // The 0 is not a number of deleted rows: the next check shows that the one memo did go.
    EXPECT_EQ(source->Ecrire("sp_Test_Purge", {}), 0);
    EXPECT_EQ(RawStore::value(storePath(), "SELECT count(*) FROM Memos"), "0");
    auto themes = source->Lire("sp_Theme_GetAll", {});
    EXPECT_EQ(themes->RecordCount(), 1);
    // A query that takes arguments, given none, is an error of the access layer.
    try {
        source->Lire("sp_Theme_Rename", {});
        ADD_FAILURE() << "ran";
    } catch (const vb::Error& error) {
        EXPECT_EQ(error.source(), "ADODB.Command");
    }
}

TEST_F(DataSource, ConnectWithNoObjectKeepsTheConnection) {
    auto source = connected();
    source->setConnect(nullptr);
    // The store has no theme, so 0 records is the right answer. A source without a connection
    // would raise here, as the next test shows.
    EXPECT_EQ(source->Lire("sp_Theme_GetAll", {})->RecordCount(), 0);
}

TEST_F(DataSource, WithoutConnectionEveryMethodRaises) {
    clsDataSource source;
    source.setConnect(nullptr);
    const vb::VariantArray name{vb::Variant("A")};
    // Each call is wrapped in a lambda so that it runs only inside EXPECT_THROW, and its name
    // tells which one did not raise.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"Lire", [&] { source.Lire("sp_Theme_GetAll", {}); }},
        {"Ecrire", [&] { source.Ecrire("sp_Theme_Insert", name); }},
        {"AddWithSerial", [&] { source.AddWithSerial("sp_Theme_Insert", name); }},
        {"DirecExec", [&] { source.DirecExec("SELECT 1"); }},
    };
    for (const auto& [method, call] : calls)
        EXPECT_THROW(call(), vb::Error) << method;
    // The two inserts must have left nothing behind, besides raising.
    EXPECT_EQ(RawStore::value(storePath(), "SELECT count(*) FROM Themes"), "0");
}

TEST_F(DataSource, DirecExecCountsInSixteenBits) {
    // Checked by the compiler: the expression inside decltype is never run.
    static_assert(std::is_same_v<decltype(clsDataSource().DirecExec(QString())), qint16>);
    // Makes themes 1 to 32767, the largest value of a qint16, so that the update below returns the
    // highest count the type can hold.
    RawStore::exec(storePath(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                "WHERE i < 32767) INSERT INTO Themes SELECT i, 'T', i FROM n");
    auto source = connected();
    EXPECT_EQ(source->DirecExec("UPDATE Themes SET NomTheme = 'U'"), 32767);
    EXPECT_EQ(source->DirecExec("DELETE FROM Themes WHERE IdTheme <= 3"), 3);
    // Theme 1 went with the delete before, so the count is 0 and not the 3 of the previous
    // statement.
    EXPECT_EQ(source->DirecExec("UPDATE Themes SET NomTheme = 'V' WHERE IdTheme = 1"), 0);
    // 32767 themes less the 3 deleted leaves 32764, and the update to 'V' touched none of them.
    EXPECT_EQ(RawStore::value(storePath(), "SELECT count(*) FROM Themes WHERE NomTheme = 'U'"),
              "32764");
}

TEST_F(DataSource, AddWithSerialReturnsTheIdentityJustGenerated) {
    auto source = connected();
    EXPECT_EQ(source->AddWithSerial("sp_Theme_Insert", {vb::Variant("A")}), 1);
    EXPECT_EQ(source->AddWithSerial("sp_Theme_Insert", {vb::Variant("B")}), 2);
    const vb::VariantArray memo{vb::Variant(qint16(2)), vb::Variant("m"), vb::Variant("c ")};
    // Memos have their own numbering: the first one gets 1 although the last theme got 2.
    EXPECT_EQ(source->AddWithSerial("sp_Memo_Insert", memo), 1);
    EXPECT_EQ(source->AddWithSerial("sp_Memo_Insert", memo), 2);
    source->Ecrire("sp_Memo_Delete", {vb::Variant(qint16(1))});
    // Memos 1 and 2 existed and 1 was deleted. The new memo takes the free number 1, not 3.
    EXPECT_EQ(source->AddWithSerial("sp_Memo_Insert", memo), 1);
    // A query that inserts nothing leaves the last identity as it was.
    EXPECT_EQ(source->AddWithSerial("sp_Theme_Rename", {vb::Variant("C"), vb::Variant(qint16(1))}),
              1);
}

TEST_F(DataSource, ReleasingTheLastReferenceLeavesTheConnectionOpen) {
    {
        // The only reference to this source ends with the block, while the fixture still holds the
        // connection.
        auto first = connected();
        first->Ecrire("sp_Theme_Insert", {vb::Variant("A")});
    }
    EXPECT_EQ(connection->State(), ado::adStateOpen);
    auto next = connected();
    EXPECT_EQ(next->Lire("sp_Theme_GetAll", {})->RecordCount(), 1);
}

TEST_F(DataSource, ErrorsCarryTheAccessLayersSourceAndDescription) {
    try {
        // The source is a temporary, already destroyed when the handler reads the error, so the
        // texts must not depend on it.
        connected()->Lire("sp_Inconnue", {});
        ADD_FAILURE() << "ran";
    } catch (const vb::Error& error) {
        EXPECT_EQ(error.source(), "ADODB.Command");
        EXPECT_EQ(error.description(),
                  "La requête « sp_Inconnue » est introuvable dans la base de mémos.");
    }
}

// A query run again gives what the store holds now for its values, whoever
// changed it since.
TEST_F(DataSource, AQueryRunAgainSeesEveryChangeSince) {
    auto source = connected();
    source->Lire("sp_Theme_Insert", {QStringLiteral("Maison")});
    // Each read runs while the result before it is still held, as a bound list
    // holds it.
    std::shared_ptr<ado::Recordset> last;
    // Assigning to last releases the previous result only after the new query has run, which is
    // what keeps the two alive together.
    auto names = [&] {
        last = source->Lire("sp_Theme_GetAll", {});
        QStringList read;
        for (last->MoveFirst(); !last->Eof(); last->MoveNext())
            read << last->Fields().Item(1).Value().asString();
        return read;
    };
    // Taken before any rename, and checked again further down against the name it was read with.
    const auto held = source->Lire("sp_Theme_GetAll", {});
    EXPECT_EQ(names(), QStringList{"Maison"});

    source->Lire("sp_Theme_Rename", {QStringLiteral("Travail"), qint16(1)});
    EXPECT_EQ(names(), QStringList{"Travail"});
    // Another program's change, on another connection.
    RawStore::exec(storePath(), "UPDATE Themes SET NomTheme = 'Ailleurs' WHERE IdTheme = 1");
    EXPECT_EQ(names(), QStringList{"Ailleurs"});
    // Two renames have happened since, one of them from another connection, and this result must
    // still give the first name.
    held->MoveFirst();
    EXPECT_EQ(held->Fields().Item(1).Value().asString(), QStringLiteral("Maison"));

    // A change undone: what was read inside the transaction is not given again.
    connection->BeginTrans();
    source->Lire("sp_Theme_Rename", {QStringLiteral("Brouillon"), qint16(1)});
    EXPECT_EQ(names(), QStringList{"Brouillon"});
    connection->RollbackTrans();
    // A result kept from inside the transaction would give "Brouillon" here.
    EXPECT_EQ(names(), QStringList{"Ailleurs"});

    // The same query with another value reads that value's records.
    source->Lire("sp_Theme_Insert", {QStringLiteral("Jardin")});
    source->Lire("sp_Memo_Insert", {qint16(1), QStringLiteral("Clés"), QStringLiteral("c")});
    source->Lire("sp_Memo_Insert", {qint16(2), QStringLiteral("Bêche"), QStringLiteral("c")});
    // Both results are held before either is read, so the second run must not replace the records
    // of the first.
    const auto first = source->Lire("sp_memo_getall", {qint16(1)});
    const auto second = source->Lire("sp_memo_getall", {qint16(2)});
    EXPECT_EQ(first->Fields().Item(QStringLiteral("NomMemo")).Value().asString(),
              QStringLiteral("Clés"));
    EXPECT_EQ(second->Fields().Item(QStringLiteral("NomMemo")).Value().asString(),
              QStringLiteral("Bêche"));
}

/*
 * Runs the store's named queries through clsDataSource and checks both what they hand back and
 * what they leave in the file. SetUp creates the store and opens one connection, and the helpers
 * put a short-lived clsDataSource on it for each call. Results come back as recordsets,
 * affected-row counts or new identifiers, while RawStore reads or prepares rows directly in the
 * file. The tests expect literal identifiers, so the order of their inserts and deletes is part of
 * what they check.
 */
#include "StoreFileFixture.h"

#include "data/ado/Command.h"
#include "data/clsDataSource.h"
#include "runtime/Error.h"

#include <QDateTime>

namespace {

class StoredQueries : public StoreFileFixture {
protected:
    // The store has to exist before it is opened, and the helpers need the connection set here.
    void SetUp() override {
        createStore();
        connection = open();
    }

    // The recordset is read by the callers after the local source is gone, so it must not depend
    // on that object.
    std::shared_ptr<ado::Recordset> lire(const QString& query, const vb::VariantArray& args = {}) {
        clsDataSource source;
        source.setConnect(connection);
        return source.Lire(query, args);
    }
    // Returns the number of rows the query changed, which is 0 when no row matched or nothing had
    // to change.
    qint32 ecrire(const QString& query, const vb::VariantArray& args) {
        clsDataSource source;
        source.setConnect(connection);
        return source.Ecrire(query, args);
    }
    // AddWithSerial returns the identifier given to the new row; in a new store the first theme
    // gets 1.
    qint32 addTheme(const QString& name) {
        clsDataSource source;
        source.setConnect(connection);
        return source.AddWithSerial(QStringLiteral("sp_Theme_Insert"), {vb::Variant(name)});
    }
    // The theme is narrowed to 16 bits, as the query calls here pass their identifiers. The
    // default content ends with a space, which has to come back unchanged.
    qint32 addMemo(qint32 theme, const QString& title, const QString& content = "c ") {
        clsDataSource source;
        source.setConnect(connection);
        return source.AddWithSerial(
            QStringLiteral("sp_Memo_Insert"),
            {vb::Variant(qint16(theme)), vb::Variant(title), vb::Variant(content)});
    }

    // Names (field 1) and identifiers (field 0) of a result, in record order.
    static QStringList records(const std::shared_ptr<ado::Recordset>& rs) {
        QStringList list;
        // An empty result leaves before MoveFirst, so the cursor is moved only when there is a
        // record to stand on.
        if (rs->RecordCount() == 0)
            return list;
        for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext())
            list << QStringLiteral("%1:%2")
                        .arg(rs->Fields().Item(0).Value().asLong())
                        .arg(rs->Fields().Item(1).Value().asString());
        return list;
    }
    QStringList themes() { return records(lire(QStringLiteral("sp_Theme_GetAll"))); }
    QStringList memos(qint32 theme) {
        return records(lire(QStringLiteral("sp_memo_getall"), {vb::Variant(theme)}));
    }
    // Reads one column of one memo from the file, past the queries under test. The column name is
    // pasted into the SQL text, since SQL cannot bind a name as a parameter, so pass a literal.
    QString rawMemo(qint32 memo, const char* column) {
        return RawStore::value(
            storePath(),
            QStringLiteral("SELECT %1 FROM Memos WHERE IdMemo = %2").arg(column).arg(memo));
    }

    std::shared_ptr<ado::Connection> connection;
};

} // namespace

TEST_F(StoredQueries, ThemesListInCreationOrderWithSmallestFreeIdentifiers) {
    EXPECT_EQ(addTheme("Courses"), 1);
    EXPECT_EQ(addTheme("Travail"), 2);
    EXPECT_EQ(addTheme("Lectures"), 3);
    EXPECT_EQ(ecrire("sp_Theme_Delete", {vb::Variant(qint16(2))}), 1);
    // The freed identifier is used again, but the newest theme is still last.
    EXPECT_EQ(addTheme("Jardin"), 2);
    // The list is not sorted by identifier: Jardin took the freed 2 but stands after Lectures,
    // which has 3.
    EXPECT_EQ(themes(), QStringList({"1:Courses", "3:Lectures", "2:Jardin"}));
    auto all = lire("sp_Theme_GetAll");
    // The last record is Jardin, so its identifier field must hold 2.
    all->MoveLast();
    EXPECT_EQ(all->Fields().Item(0).Value(), vb::Variant(qint32(2)));
    EXPECT_EQ(all->Fields().Item(0).Name(), "IdTheme");
    EXPECT_EQ(all->Fields().Count(), 2);

    // The new name comes first and the identifier second. The next check shows that a renamed
    // theme keeps its place in the list.
    EXPECT_EQ(ecrire("sp_Theme_Rename", {vb::Variant("Achats"), vb::Variant(qint16(1))}), 1);
    EXPECT_EQ(themes(), QStringList({"1:Achats", "3:Lectures", "2:Jardin"}));
}

TEST_F(StoredQueries, ThemeWithMemosIsNotDeleted) {
    const qint32 theme = addTheme("Courses");
    addMemo(theme, "Pain");
    try {
        lire("sp_Theme_Delete", {vb::Variant(qint16(theme))});
        // Reached only if the query raised nothing, which would otherwise let the test pass
        // without checking the error.
        ADD_FAILURE() << "deleted";
    } catch (const vb::Error& error) {
        EXPECT_EQ(error.source(), "ADODB.Command");
        EXPECT_EQ(error.description(),
                  "Opération refusée : un thème qui contient encore des mémos ne peut pas être "
                  "supprimé, et un mémo ne peut appartenir qu'à un thème existant.");
    }
    // The refused delete must leave both the theme and its memo in place.
    EXPECT_EQ(themes(), QStringList({"1:Courses"}));
    EXPECT_EQ(memos(theme), QStringList({"1:Pain"}));

    // The program's own order: memos first, then the theme.
    EXPECT_EQ(ecrire("sp_Theme_DeleteMemos", {vb::Variant(qint16(theme))}), 1);
    // The same delete that was refused above succeeds once the theme is empty.
    EXPECT_EQ(ecrire("sp_Theme_Delete", {vb::Variant(qint16(theme))}), 1);
    EXPECT_TRUE(themes().isEmpty());
}

// Memo identifiers are shared by all themes: A receives 1, 3 and 4 while B receives 2. Once memo 1
// is deleted, "quatre" takes that number again but is listed last in A.
TEST_F(StoredQueries, MemosOfAThemeInCreationOrder) {
    const qint32 a = addTheme("A");
    const qint32 b = addTheme("B");
    EXPECT_EQ(addMemo(a, "un"), 1);
    EXPECT_EQ(addMemo(b, "autre"), 2);
    EXPECT_EQ(addMemo(a, "deux"), 3);
    EXPECT_EQ(addMemo(a, "trois"), 4);
    EXPECT_EQ(ecrire("sp_Memo_Delete", {vb::Variant(qint16(1))}), 1);
    EXPECT_EQ(addMemo(a, "quatre"), 1);
    EXPECT_EQ(memos(a), QStringList({"3:deux", "4:trois", "1:quatre"}));
    EXPECT_EQ(memos(b), QStringList({"2:autre"}));
    // A theme that does not exist gives an empty list, not an error.
    EXPECT_TRUE(memos(99).isEmpty());

    auto rs = lire("sp_memo_getall", {vb::Variant(qint32(b))});
    QStringList names;
    for (qint32 i = 0; i < rs->Fields().Count(); ++i)
        names << rs->Fields().Item(i).Name();
    // The order counts as well as the names, because records() reads fields 0 and 1 by position.
    EXPECT_EQ(names, QStringList({"IdMemo", "NomMemo", "Memo", "DateCrMemo", "DateLastMMemo"}));
    EXPECT_EQ(rs->Fields().Item("Memo").Value(), vb::Variant("c "));
}

TEST_F(StoredQueries, InsertSetsBothDatesToTheSecond) {
    // Stored dates have no fraction of a second, so a memo created at 10:00:05.700 may read
    // 10:00:05, earlier than the clock taken just before. The second of margin on each side
    // absorbs that.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const qint32 memo = addMemo(addTheme("A"), "M");
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    auto rs = lire("sp_memo_getall", {vb::Variant(qint32(1))});
    const QDateTime created = rs->Fields().Item("DateCrMemo").Value().asDate();
    // Equality, not closeness: both columns must receive the same instant at the insert.
    EXPECT_EQ(rs->Fields().Item("DateLastMMemo").Value().asDate(), created);
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);
    EXPECT_EQ(rawMemo(memo, "DateCrMemo").size(), 19); // yyyy-MM-dd HH:mm:ss
}

TEST_F(StoredQueries, ChangesSetTheModificationDateOnly) {
    const qint32 a = addTheme("A");
    const qint32 b = addTheme("B");
    const qint32 memo = addMemo(a, "M", "avant ");
    // Each row gives a query, its arguments, and the column that must then hold the expected text.
    const struct {
        const char* query;
        vb::VariantArray args;
        const char* column;
        QString expected;
    } changes[] = {
        {"sp_Memo_Rename",
         {vb::Variant("Nouveau"), vb::Variant(qint16(memo))},
         "NomMemo",
         "Nouveau"},
        {"sp_Memo_Upd_Contenu",
         {vb::Variant("après "), vb::Variant(qint16(memo))},
         "Memo",
         "après "},
        {"sp_Memo_ChangeTheme",
         {vb::Variant(qint16(b)), vb::Variant(qint16(memo))},
         "IdTheme",
         QString::number(b)},
    };
    for (const auto& change : changes) {
        // Both dates are set back before every change, so a new modification date can come only
        // from the query that follows, not from the insert or an earlier row.
        RawStore::exec(storePath(), "UPDATE Memos SET DateCrMemo = '2000-01-01 00:00:00', "
                                    "DateLastMMemo = '2000-01-01 00:00:00'");
        EXPECT_EQ(ecrire(change.query, change.args), 1) << change.query;
        EXPECT_EQ(rawMemo(memo, change.column), change.expected) << change.query;
        EXPECT_EQ(rawMemo(memo, "DateCrMemo"), "2000-01-01 00:00:00") << change.query;
        const QDateTime modified =
            QDateTime::fromString(rawMemo(memo, "DateLastMMemo"), "yyyy-MM-dd HH:mm:ss");
        // A date that cannot be parsed has year 0 in Qt, so a badly written one fails here too.
        EXPECT_GT(modified.date().year(), 2000) << change.query;
    }
}

TEST_F(StoredQueries, MovedMemoComesLastInItsNewTheme) {
    const qint32 a = addTheme("A");
    const qint32 b = addTheme("B");
    // This memo gets identifier 1, the lowest of all, so finding it last in B shows that the move
    // gave it a new place.
    const qint32 moved = addMemo(a, "ancien");
    addMemo(b, "b1");
    addMemo(b, "b2");
    addMemo(a, "a2");
    EXPECT_EQ(ecrire("sp_Memo_ChangeTheme", {vb::Variant(qint16(b)), vb::Variant(qint16(moved))}),
              1);
    EXPECT_EQ(memos(b), QStringList({"2:b1", "3:b2", "1:ancien"}));
    EXPECT_EQ(memos(a), QStringList({"4:a2"}));
}

TEST_F(StoredQueries, MoveIntoItsOwnThemeChangesNothing) {
    const qint32 a = addTheme("A");
    const qint32 first = addMemo(a, "premier");
    addMemo(a, "second");
    // The old date makes an unwanted update visible: it must still be there after the move.
    RawStore::exec(storePath(), "UPDATE Memos SET DateLastMMemo = '2000-01-01 00:00:00'");
    EXPECT_EQ(ecrire("sp_Memo_ChangeTheme", {vb::Variant(qint16(a)), vb::Variant(qint16(first))}),
              0);
    EXPECT_EQ(memos(a), QStringList({"1:premier", "2:second"}));
    EXPECT_EQ(rawMemo(first, "DateLastMMemo"), "2000-01-01 00:00:00");
}

TEST_F(StoredQueries, MemoNeedsAnExistingTheme) {
    const qint32 a = addTheme("A");
    const qint32 memo = addMemo(a, "M");
    const struct {
        const char* query;
        vb::VariantArray args;
    } refused[] = {
        {"sp_Memo_Insert", {vb::Variant(qint16(42)), vb::Variant("x"), vb::Variant("y")}},
        {"sp_Memo_ChangeTheme", {vb::Variant(qint16(42)), vb::Variant(qint16(memo))}},
    };
    // No theme 42 exists, so both the insert and the move must raise an error; the memo then still
    // stands alone in A.
    for (const auto& c : refused)
        EXPECT_THROW(lire(c.query, c.args), vb::Error) << c.query;
    EXPECT_EQ(memos(a), QStringList({"1:M"}));
}

TEST_F(StoredQueries, IdentifiersNeverLeaveSixteenBits) {
    // Fills the table with identifiers 1 to 32767, the largest value a signed 16-bit integer
    // holds, in one statement instead of that many inserts.
    RawStore::exec(storePath(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                "WHERE i < 32767) INSERT INTO Themes SELECT i, 'T' || i, i FROM n");
    // Leaves a single gap, so the next insert must find 20000 and the one after it has no
    // identifier left.
    RawStore::exec(storePath(), "DELETE FROM Themes WHERE IdTheme = 20000");
    EXPECT_EQ(addTheme("trou"), 20000);
    try {
        addTheme("de trop");
        ADD_FAILURE() << "inserted";
    } catch (const vb::Error& error) {
        EXPECT_EQ(error.description(), "La base de mémos est pleine : elle ne peut pas contenir "
                                       "plus de 32767 thèmes ni plus de 32767 mémos.");
    }
    // 32766 rows after the delete plus "trou" make 32767; the refused insert added none.
    EXPECT_EQ(RawStore::value(storePath(), "SELECT count(*) FROM Themes"), "32767");
}

// The cases run in order on one store. Neither the update of memo 2 nor the delete of the unknown
// memo 77 removes a row, so the last case still finds both memos of A and counts 2.
TEST_F(StoredQueries, ActionQueriesReturnAClosedRecordsetAndTheirCount) {
    const qint32 a = addTheme("A");
    addMemo(a, "x");
    addMemo(a, "y");
    const struct {
        const char* query;
        vb::VariantArray args;
        qint32 count;
    } cases[] = {
        {"sp_Theme_Insert", {vb::Variant("B")}, 1},
        {"sp_Theme_Rename", {vb::Variant("C"), vb::Variant(qint16(77))}, 0},
        {"sp_Memo_Upd_Contenu", {vb::Variant("z "), vb::Variant(qint16(2))}, 1},
        {"sp_Memo_Delete", {vb::Variant(qint16(77))}, 0},
        {"sp_Theme_DeleteMemos", {vb::Variant(qint16(a))}, 2},
    };
    for (const auto& c : cases) {
        // Uses the command directly, because the recordset's state and the row count are both
        // wanted from one execution.
        ado::Command command;
        command.setActiveConnection(connection);
        command.setCommandText(c.query);
        command.setCommandType(ado::adCmdStoredProc);
        // No case expects -5, so a count that Execute leaves unwritten fails the check.
        qint32 count = -5;
        EXPECT_EQ(command.Execute(&count, &c.args)->State(), ado::adStateClosed) << c.query;
        EXPECT_EQ(count, c.count) << c.query;
    }
}

// Texts beyond the largest that the program shows, and statements that would
// run or grow without end, are refused with a clear message; nothing changes.

#include "StoreFileFixture.h"

#include "data/MemoStore.h"
#include "data/ado/AdoError.h"
#include "data/ado/SqliteProvider.h"
#include "data/clsDataSource.h"
#include "runtime/Error.h"

#include <functional>

namespace {

// Sizes as the messages give them: French digit groups.
QString grouped(const char* digits) {
    // The digits are written with plain spaces in the tests, and each becomes the narrow no-break
    // space of the messages.
    return QString::fromLatin1(digits).replace(QLatin1Char(' '), QChar(0x202f));
}

// Starts each test with two themes of one memo each. The program's connection does the work under
// test, while the raw store reads the result apart from it.
class StoreLimits : public StoreFileFixture {
protected:
    void SetUp() override {
        createStore();
        RawStore::exec(
            storePath(),
            "INSERT INTO Themes VALUES (1, 'Maison', 1), (2, 'Travail', 2); "
            "INSERT INTO Memos VALUES (1, 1, 'Clés', 'sous le pot ', '2000-01-01 00:00:00', "
            "'2000-01-01 00:00:00', 1), (2, 2, 'Réunion', 'lundi ', '2000-01-01 00:00:00', "
            "'2000-01-01 00:00:00', 2)");
        connection = open();
        source.setConnect(connection);
    }

    // Every theme and memo with its content, as another program reads them.
    QString contents() const {
        // Gives one line for the whole store, as in "1:Maison|2:Travail/1:Clés:12:sous le pot
        // |2:Réunion:6:lundi ". The length and the first 20 characters stand for each content,
        // which keeps texts of millions of characters out of the comparison and of its messages.
        return RawStore::value(
            storePath(),
            "SELECT (SELECT group_concat(IdTheme || ':' || NomTheme, '|') FROM "
            "Themes) || '/' || (SELECT group_concat(IdMemo || ':' || NomMemo || ':' || "
            "length(Memo) || ':' || substr(Memo, 1, 20), '|') FROM Memos)");
    }

    // The error that `action` raises, or number 0 when it raises none.
    static vb::Error failure(const std::function<void()>& action) {
        // Only the program's own error type is caught; another exception goes on and fails the
        // test. Number 0 differs from the provider's error number, so an action that wrongly
        // succeeds is noticed by the checks on the result.
        try {
            action();
        } catch (const vb::Error& error) {
            return error;
        }
        return vb::Error(0, QString(), QString());
    }

    // The contents of one theme's memos, through the program's reading query.
    QStringList memos(qint32 theme) {
        QStringList list;
        const auto records = source.Lire(QStringLiteral("sp_memo_getall"), {vb::Variant(theme)});
        for (; !records->Eof(); records->MoveNext())
            list << records->Fields().Item(QStringLiteral("Memo")).Value().asString();
        return list;
    }

    // Shared by the statements of a test, so that a refusal which spoiled the connection would
    // make the later ones fail.
    std::shared_ptr<ado::Connection> connection;
    clsDataSource source;
};

} // namespace

// Tries a text that is too long in each place where these queries take one, then looks for the
// exact limit with letters of two bytes.
TEST_F(StoreLimits, TextsBeyondTheLargestAreRefusedAtWriteAndNothingChanges) {
    // One byte for each letter, so 17,000,000 characters are as many bytes, above the limit of 16
    // × 1024 × 1024 = 16,777,216.
    const QString tooLong(17'000'000, QLatin1Char('a'));
    const QString refusal =
        QStringLiteral("Le texte est trop long pour la base de mémos : il fait %1 octets, et elle "
                       "n'en accepte pas plus de %2 (16 Mo). Il n'a pas été enregistré.")
            .arg(grouped("17 000 000"), grouped("16 777 216"));
    // Contents, memo titles and theme names all have the same limit and the same message, in
    // inserts as in updates.
    const struct {
        const char* query;
        vb::VariantArray arguments;
    } cases[] = {
        {"sp_Memo_Upd_Contenu", {vb::Variant(tooLong), vb::Variant(qint16(1))}},
        {"sp_Memo_Insert", {vb::Variant(qint16(1)), vb::Variant("Nouveau"), vb::Variant(tooLong)}},
        {"sp_Memo_Insert", {vb::Variant(qint16(1)), vb::Variant(tooLong), vb::Variant("c ")}},
        {"sp_Memo_Rename", {vb::Variant(tooLong), vb::Variant(qint16(1))}},
        {"sp_Theme_Insert", {vb::Variant(tooLong)}},
        {"sp_Theme_Rename", {vb::Variant(tooLong), vb::Variant(qint16(2))}},
    };
    const QString before = contents();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const vb::Error error = failure([&] { source.Lire(c.query, c.arguments); });
        EXPECT_EQ(error.number(), ado::adErrProvider);
        EXPECT_EQ(error.source(), QStringLiteral("ADODB.Command"));
        EXPECT_EQ(error.description(), refusal);
        // Read by the raw store, so that a change already written to the file would be seen, and
        // compared after each refusal to tell which query made it.
        EXPECT_EQ(contents(), before);
    }

    // The limit counts the bytes that the store keeps, not the characters.
    const QString largest(MemoStore::largestText / 2, QChar(0xe9));
    source.Lire(QStringLiteral("sp_Memo_Upd_Contenu"), {vb::Variant(largest), qint16(2)});
    EXPECT_EQ(memos(2), QStringList{largest});
    // One more é brings the text to 16,777,218 bytes, and the message has to give that size.
    const vb::Error error = failure([&] {
        source.Lire(QStringLiteral("sp_Memo_Upd_Contenu"),
                    {vb::Variant(largest + QChar(0xe9)), vb::Variant(qint16(2))});
    });
    EXPECT_TRUE(error.description().contains(grouped("16 777 218") + " octets"))
        << error.description().toStdString();
    // The refused update must leave the largest text in place, whole.
    EXPECT_EQ(memos(2), QStringList{largest});
}

// Plants each text with raw SQL, because the program's own writes refuse it, then reads it through
// the program. A refusal must name the field and the size and must leave the file untouched.
TEST_F(StoreLimits, StoredTextsBeyondTheLargestAreRefusedAtReadAndLeftAsTheyAre) {
    const QString tooLong = QStringLiteral("Le champ « %1 » de la base de mémos contient un texte "
                                           "trop long pour être affiché : %2 octets, pour %3 au "
                                           "plus (16 Mo).");
    const QString largest = grouped("16 777 216");
    // In the planted SQL, `printf('%.*c', n, 'x')` gives the letter n times and `zeroblob(n)`
    // gives n zero bytes. The cases include a text one byte above the limit and a value that is
    // not text. The last is too long for the engine to hand over, so its message gives neither
    // field nor size.
    const struct {
        const char* what;
        const char* plant;
        const char* query;
        vb::VariantArray arguments;
        QString description;
    } cases[] = {
        {"content",
         "UPDATE Memos SET Memo = printf('%.*c', 17000000, 'x') WHERE IdMemo = 2",
         "sp_memo_getall",
         {vb::Variant(qint32(2))},
         tooLong.arg("Memo", grouped("17 000 000"), largest)},
        {"content one byte too long",
         "UPDATE Memos SET Memo = printf('%.*c', 16777217, 'x') WHERE IdMemo = 2",
         "sp_memo_getall",
         {vb::Variant(qint32(2))},
         tooLong.arg("Memo", grouped("16 777 217"), largest)},
        {"content as bytes",
         "UPDATE Memos SET Memo = zeroblob(20000000) WHERE IdMemo = 2",
         "sp_memo_getall",
         {vb::Variant(qint32(2))},
         tooLong.arg("Memo", grouped("20 000 000"), largest)},
        {"title",
         "UPDATE Memos SET NomMemo = printf('%.*c', 17000000, 't') WHERE IdMemo = 2",
         "sp_memo_getall",
         {vb::Variant(qint32(2))},
         tooLong.arg("NomMemo", grouped("17 000 000"), largest)},
        {"date",
         "UPDATE Memos SET DateCrMemo = printf('%.*c', 17000000, 'd') WHERE IdMemo = 2",
         "sp_memo_getall",
         {vb::Variant(qint32(2))},
         tooLong.arg("DateCrMemo", grouped("17 000 000"), largest)},
        {"theme name",
         "UPDATE Themes SET NomTheme = printf('%.*c', 17000000, 'n') WHERE IdTheme = 2",
         "sp_Theme_GetAll",
         {},
         tooLong.arg("NomTheme", grouped("17 000 000"), largest)},
        {"content beyond what the engine reads at all",
         "UPDATE Memos SET Memo = printf('%.*c', 80000000, 'x') WHERE IdMemo = 2",
         "sp_memo_getall",
         {vb::Variant(qint32(2))},
         QStringLiteral("Un texte est trop long pour la base de mémos : elle n'en accepte et n'en "
                        "affiche aucun de plus de %1 octets (16 Mo).")
             .arg(largest)},
    };
    // The data source holds the connection too, so both have to let go of it. A connection left
    // open could keep journal files beside the store, and the snapshots compare the names in the
    // folder.
    connection.reset();
    source = clsDataSource();
    const QString original = contents();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawStore::exec(storePath(), QString::fromLatin1(c.plant));
        // Taken once the long text is planted, so that it covers the reading alone.
        const Snapshot before = snapshot(storePath());
        {
            // The reader is closed at the end of this block, before the second snapshot is taken.
            auto reader = open();
            clsDataSource data;
            data.setConnect(reader);
            const vb::Error error = failure([&] { data.Lire(c.query, c.arguments); });
            EXPECT_EQ(error.number(), ado::adErrProvider);
            EXPECT_EQ(error.source(), QStringLiteral("ADODB.Command"));
            EXPECT_EQ(error.description(), c.description);
            // The rest of the store stays readable.
            const auto first = data.Lire(QStringLiteral("sp_memo_getall"), {qint32(1)});
            // Asked on the same connection after the refusal, about the other theme, whose memo is
            // of ordinary length.
            ASSERT_EQ(first->RecordCount(), 1);
            EXPECT_EQ(first->Fields().Item(QStringLiteral("Memo")).Value(),
                      vb::Variant("sous le pot "));
        }
        // Bytes, modification time and folder names must all be the same. A plain truth check
        // keeps millions of bytes out of a failure message.
        EXPECT_TRUE(snapshot(storePath()) == before);
        // Puts back each column that a case may have changed, so that the next case meets a single
        // long text. The check that follows ends the test if something was missed.
        RawStore::exec(storePath(),
                       "UPDATE Memos SET Memo = 'lundi ', NomMemo = 'Réunion', DateCrMemo = "
                       "'2000-01-01 00:00:00' WHERE IdMemo = 2; UPDATE Themes SET NomTheme "
                       "= 'Travail' WHERE IdTheme = 2");
        ASSERT_EQ(contents(), original);
    }
}

// Two limits are tried, one on how long a statement runs and one on how many records it returns.
// After each stop the store must be as before and the same connection must still answer.
TEST_F(StoreLimits, RunawayStatementsAreStoppedAndChangeNothing) {
    // Ten themes: a join of many copies has more rows than could ever be read.
    RawStore::exec(storePath(),
                   "WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n WHERE "
                   "i < 10) INSERT INTO Themes SELECT i, 'T' || i, i FROM n");
    // Lists the table under the names t0, t1 and so on with no condition, so each copy multiplies
    // the rows by ten: 7 copies give 10,000,000 rows and 20 copies give 10 to the power 20.
    auto join = [](int copies) {
        QStringList tables;
        for (int i = 0; i < copies; ++i)
            tables << QStringLiteral("Themes AS t%1").arg(i);
        return tables.join(QStringLiteral(", "));
    };
    const QString tooLong = QStringLiteral("Instruction arrêtée : elle durait bien plus longtemps "
                                           "que toute opération de la base de mémos.");
    const QString tooMany =
        QStringLiteral("Instruction arrêtée : son résultat dépasse %1 enregistrements, bien plus "
                       "que la base de mémos n'en contient.")
            .arg(grouped("1 048 576"));
    const struct {
        const char* what;
        std::function<void()> run;
        QString source;
        QString description;
    } cases[] = {
        {"count over a twenty-way join",
         [&] { connection->Execute(QStringLiteral("SELECT count(*) FROM ") + join(20)); },
         QStringLiteral("ADODB.Connection"), tooLong},
        {"write that counts a twenty-way join",
         [&] {
             // The endless count stands inside an update, so stopping it must also leave each
             // memo's content as it was.
             connection->Execute(QStringLiteral("UPDATE Memos SET Memo = (SELECT count(*) FROM ") +
                                 join(20) + QStringLiteral(")"));
         },
         QStringLiteral("ADODB.Connection"), tooLong},
        {"stored reading query changed while open into a twenty-way join",
         [&] {
             // The query is replaced in the store after the connection was opened, so the new text
             // must be held to the limit as well. It stays replaced for the rest of the test,
             // which does not call it again.
             RawStore::replaceQuery(storePath(), "sp_Theme_GetAll",
                                    QStringLiteral("SELECT count(*), 1 FROM ") + join(20));
             source.Lire(QStringLiteral("sp_Theme_GetAll"), {});
         },
         QStringLiteral("ADODB.Command"), tooLong},
        {"records of a seven-way join",
         [&] { connection->Execute(QStringLiteral("SELECT t0.IdTheme FROM ") + join(7)); },
         QStringLiteral("ADODB.Connection"), tooMany},
    };
    // Taken after the eight added themes, which therefore belong to the expected state.
    const QString before = contents();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const vb::Error error = failure(c.run);
        EXPECT_EQ(error.number(), ado::adErrProvider);
        EXPECT_EQ(error.source(), c.source);
        EXPECT_EQ(error.description(), c.description);
        EXPECT_EQ(contents(), before);
        // The connection goes on working.
        EXPECT_EQ(memos(1), QStringList{"sous le pot "});
    }
}

// The opposite check: the limits that stop runaway statements must let the program's own queries
// finish on the largest store that its identifiers allow.
TEST_F(StoreLimits, TheProgramsOwnStatementsRunToTheEndOnAFullStore) {
    // As many memos as identifiers allow, all in one theme but the last.
    RawStore::exec(storePath(),
                   "DELETE FROM Memos; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                   "i + 1 FROM n WHERE i < 32766) INSERT INTO Memos SELECT i, 1, 'memo ' || "
                   "i, 'contenu ' || i || ' ', '2000-01-01 00:00:00', '2000-01-01 00:00:00', "
                   "i FROM n");
    // Identifiers 1 to 32766 are taken, so the new memo gets 32767, the largest value of a signed
    // 16-bit integer.
    EXPECT_EQ(
        source.AddWithSerial(QStringLiteral("sp_Memo_Insert"),
                             {vb::Variant(qint16(1)), vb::Variant("dernier"), vb::Variant("c ")}),
        32767);
    // The new memo went into theme 1 like the others, so the reading query returns 32766 + 1
    // records.
    EXPECT_EQ(source.Lire(QStringLiteral("sp_memo_getall"), {qint32(1)})->RecordCount(), 32767);
    // Moves memo 1 to theme 2; one record changes, and theme 1 keeps 32766.
    EXPECT_EQ(source.Ecrire(QStringLiteral("sp_Memo_ChangeTheme"),
                            {vb::Variant(qint16(2)), vb::Variant(qint16(1))}),
              1);
    // Updates the memo that was just added, under the highest identifier.
    EXPECT_EQ(source.Ecrire(QStringLiteral("sp_Memo_Upd_Contenu"),
                            {vb::Variant("nouveau "), vb::Variant(qint16(32767))}),
              1);
    // Deletes what is left in theme 1, 32767 less the memo moved away, in a single statement.
    EXPECT_EQ(source.Ecrire(QStringLiteral("sp_Theme_DeleteMemos"), {vb::Variant(qint16(1))}),
              32766);
}

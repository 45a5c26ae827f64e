/*
 * Runs stored queries and SQL texts against a real store file and checks what comes back: row
 * counts, values with their types, and errors. The run() helper builds a new command for each call
 * on the fixture's one connection, and failure() turns a raised error into a value that can be
 * compared. Where the connection itself is the subject, a test builds its commands by hand or
 * calls the connection directly. Writes made by one call are seen by the next, so the order of the
 * calls within a test matters.
 */
#include "StoreFileFixture.h"

#include "data/ado/AdoError.h"
#include "data/ado/Command.h"
#include "runtime/Error.h"

#include <QDateTime>

using ado::Command;

namespace {

// Each test gets its own fixture object and SetUp(), so ids such as 1 can be written as literals
// for the first row inserted.
class CommandTest : public StoreFileFixture {
protected:
    // The store has to exist before the connection is opened on it.
    void SetUp() override {
        createStore();
        connection = open();
    }

    // Parameters and the affected count are both optional. A null parameter pointer means that no
    // values are given, which is not an error for a query that expects none.
    std::shared_ptr<ado::Recordset> run(qint32 type, const QString& text,
                                        const vb::VariantArray* parameters = nullptr,
                                        qint32* affected = nullptr) {
        Command command;
        command.setActiveConnection(connection);
        command.setCommandText(text);
        command.setCommandType(type);
        return command.Execute(affected, parameters, ado::adOptionUnspecified);
    }

    // The error a command raises, or a null number when it raises none.
    vb::Error failure(qint32 type, const QString& text,
                      const vb::VariantArray* parameters = nullptr) {
        // Just vb::Error is turned into a value; another exception passes through and fails the
        // test. The recordset of a run that succeeds is dropped.
        try {
            run(type, text, parameters);
        } catch (const vb::Error& error) {
            return error;
        }
        return vb::Error(0, QString(), QString());
    }

    // Shared by the commands of a test, which is what lets the identity test tell this
    // connection's insertions from another's.
    std::shared_ptr<ado::Connection> connection;
};

} // namespace

// Compares the two command types: one looks its text up as a query name, ignoring case, and the
// other gives it to the engine as SQL.
TEST_F(CommandTest, StoredQueryByNameInAnyCaseAndSqlText) {
    const vb::VariantArray name{vb::Variant("Courses")};
    qint32 affected = 0;
    auto result = run(ado::adCmdStoredProc, QStringLiteral("SP_THEME_INSERT"), &name, &affected);
    // A query without rows still returns a recordset, but a closed one; its result is the affected
    // count.
    EXPECT_EQ(result->State(), ado::adStateClosed);
    EXPECT_EQ(affected, 1);

    auto themes = run(ado::adCmdStoredProc, QStringLiteral("sp_theme_getall"));
    ASSERT_EQ(themes->State(), ado::adStateOpen);
    EXPECT_EQ(themes->RecordCount(), 1);
    EXPECT_EQ(themes->Fields().Item("NomTheme").Value(), vb::Variant("Courses"));

    auto text =
        run(ado::adCmdText, QStringLiteral("SELECT NomTheme FROM Themes"), nullptr, &affected);
    EXPECT_EQ(text->Fields().Item(0).Value(), vb::Variant("Courses"));
    // The variable still held 1 from the insertion, so this shows that a SELECT writes -1 over it
    // and does not leave it alone.
    EXPECT_EQ(affected, -1);

    // Each type reads its text its own way.
    EXPECT_EQ(failure(ado::adCmdText, QStringLiteral("sp_Theme_GetAll")).number(),
              ado::adErrProvider);
    // SQL given as a stored query is searched for as a name, so the error is "not found" and
    // quotes the whole text.
    const vb::Error unknown =
        failure(ado::adCmdStoredProc, QStringLiteral("SELECT NomTheme FROM Themes"));
    EXPECT_EQ(unknown.source(), QStringLiteral("ADODB.Command"));
    EXPECT_EQ(unknown.description(),
              QStringLiteral("La requête « SELECT NomTheme FROM Themes » est introuvable dans la "
                             "base de mémos."));
}

// Values are given without names, so their order in the array decides where they go: theme id,
// title, text for the memo insertion. A swap of the last two would show in the checks.
TEST_F(CommandTest, ParametersAreMatchedByPosition) {
    const vb::VariantArray theme{vb::Variant("Travail")};
    run(ado::adCmdStoredProc, QStringLiteral("sp_Theme_Insert"), &theme);
    // The id goes in as a 16-bit integer here and as a 32-bit one in the list below; both must
    // designate the same theme.
    const vb::VariantArray memo{vb::Variant(qint16(1)), vb::Variant("Titre"),
                                vb::Variant("Contenu ")};
    run(ado::adCmdStoredProc, QStringLiteral("sp_Memo_Insert"), &memo);
    const vb::VariantArray list{vb::Variant(qint32(1))};
    auto memos = run(ado::adCmdStoredProc, QStringLiteral("sp_memo_getall"), &list);
    ASSERT_EQ(memos->RecordCount(), 1);
    EXPECT_EQ(memos->Fields().Item("NomMemo").Value(), vb::Variant("Titre"));
    EXPECT_EQ(memos->Fields().Item("Memo").Value(), vb::Variant("Contenu "));
}

// The count is compared in both directions: missing values are refused, and so are surplus ones,
// even for a query that takes none.
TEST_F(CommandTest, ParameterCountMustMatch) {
    const vb::VariantArray none;
    const vb::VariantArray one{vb::Variant(qint16(1))};
    const vb::VariantArray three{vb::Variant(qint16(1)), vb::Variant("a"), vb::Variant("b")};
    // A null pointer and an empty array both have to report 0 received. With three values for a
    // query of two, the message must read 2 expected, 3 received.
    const struct {
        const char* query;
        const vb::VariantArray* values;
        int expected;
        int given;
    } cases[] = {
        {"sp_Theme_Rename", nullptr, 2, 0}, {"sp_Theme_Rename", &none, 2, 0},
        {"sp_Theme_Rename", &one, 2, 1},    {"sp_Theme_Rename", &three, 2, 3},
        {"sp_Theme_GetAll", &one, 0, 1},
    };
    for (const auto& c : cases) {
        const vb::Error error =
            failure(ado::adCmdStoredProc, QString::fromLatin1(c.query), c.values);
        EXPECT_EQ(error.number(), ado::adErrParameters) << c.query << " " << c.given;
        EXPECT_EQ(error.source(), QStringLiteral("ADODB.Command"));
        // The expected count is put in first and the received one second, which follows the order
        // of the two numbers in the sentence.
        EXPECT_EQ(error.description(),
                  QStringLiteral("La commande attend %1 paramètre(s) et en a reçu %2.")
                      .arg(c.expected)
                      .arg(c.given));
    }
}

// Binding refuses booleans, both floating types, dates, null and empty values instead of
// converting them to an integer or a text.
TEST_F(CommandTest, OnlyIntegersAndTextsBind) {
    const vb::Variant refused[] = {vb::Variant(true),   vb::Variant(1.5),
                                   vb::Variant(1.5f),   vb::Variant(QDateTime::currentDateTime()),
                                   vb::Variant::null(), vb::Variant()};
    for (const vb::Variant& value : refused) {
        const vb::VariantArray values{value};
        const vb::Error error =
            failure(ado::adCmdStoredProc, QStringLiteral("sp_Theme_Insert"), &values);
        EXPECT_EQ(error.number(), ado::adErrDataConversion) << value.typeName().toStdString();
        // The position in the message counts from 1, and the type is given by the name the variant
        // reports for itself.
        EXPECT_EQ(error.description(),
                  QStringLiteral("Le paramètre 1 est de type %1 : seuls les entiers et les textes "
                                 "sont acceptés.")
                      .arg(value.typeName()));
    }
    // Read from the file apart from the connection: a refused value must stop the insertion, not
    // store a theme with a converted name.
    EXPECT_EQ(RawStore::value(storePath(), "SELECT count(*) FROM Themes"), "0");

    // Both integer widths are bound as numbers: 7 + 1 gives 8, and the result is a 32-bit integer
    // whichever width went in.
    const vb::VariantArray accepted[] = {{vb::Variant(qint16(7))}, {vb::Variant(qint32(7))}};
    for (const vb::VariantArray& values : accepted) {
        auto rs = run(ado::adCmdText, QStringLiteral("SELECT ?1 + 1"), &values);
        EXPECT_EQ(rs->Fields().Item(0).Value(), vb::Variant(qint32(8)));
    }
}

// The type of a value read back depends on the column and on the size of the number, so one row
// mixes stored columns with literals.
TEST_F(CommandTest, ValuesComeBackTyped) {
    const vb::VariantArray theme{vb::Variant("T")};
    run(ado::adCmdStoredProc, QStringLiteral("sp_Theme_Insert"), &theme);
    const vb::VariantArray memo{vb::Variant(qint16(1)), vb::Variant("M"), vb::Variant("C")};
    // The stored date has whole seconds. A memo created at 10:00:00.900 reads 10:00:00, earlier
    // than the moment just before it, so the lower bound is moved back by one second.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    run(ado::adCmdStoredProc, QStringLiteral("sp_Memo_Insert"), &memo);
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    // The literals cover what the table's columns do not: a null, an integer beyond 32 bits and a
    // negative fraction.
    auto rs =
        run(ado::adCmdText, QStringLiteral("SELECT IdMemo, NomMemo, DateCrMemo, NULL, 3000000000, "
                                           "-2.5 FROM Memos"));
    const ado::Fields& fields = rs->Fields();
    EXPECT_EQ(fields.Item(0).Value().type(), vb::VarType::Long);
    EXPECT_EQ(fields.Item(1).Value().type(), vb::VarType::String);
    const vb::Variant created = fields.Item(2).Value();
    // Asserted, not just expected, because the checks below read the value as a date.
    ASSERT_EQ(created.type(), vb::VarType::Date);
    // The date comes back in local time, which is also how the two bounds were taken.
    EXPECT_EQ(created.asDate().timeSpec(), Qt::LocalTime);
    EXPECT_GE(created.asDate(), before);
    EXPECT_LE(created.asDate(), after);
    EXPECT_EQ(created.asDate().time().msec(), 0);
    EXPECT_TRUE(fields.Item(3).Value().isNull());
    // Beyond 32 bits, a number is not cut short.
    EXPECT_EQ(fields.Item(4).Value(), vb::Variant(3000000000.0));
    EXPECT_EQ(fields.Item(5).Value(), vb::Variant(-2.5));
}

// Two ways of having no usable connection, none set and one set but never opened, must give the
// same error when the command is executed.
TEST_F(CommandTest, CommandNeedsAnOpenConnection) {
    Command without;
    without.setCommandText(QStringLiteral("sp_Theme_GetAll"));
    without.setCommandType(ado::adCmdStoredProc);
    Command closed;
    closed.setActiveConnection(std::make_shared<ado::Connection>());
    closed.setCommandText(QStringLiteral("sp_Theme_GetAll"));
    closed.setCommandType(ado::adCmdStoredProc);
    for (Command* command : {&without, &closed}) {
        try {
            command->Execute();
            ADD_FAILURE() << "no error";
        } catch (const vb::Error& error) {
            EXPECT_EQ(error.number(), ado::adErrInvalidConnection);
            EXPECT_EQ(error.source(), QStringLiteral("ADODB.Command"));
        }
    }
    Command command;
    // An unsupported type is refused when it is set, before any text or connection is given.
    EXPECT_THROW(command.setCommandType(ado::adCmdTable), vb::Error);
}

// The connection can run a text without a command, with the same conventions for counts and closed
// recordsets.
TEST_F(CommandTest, ConnectionExecuteRunsOneTextAndCounts) {
    const vb::VariantArray theme{vb::Variant("T")};
    run(ado::adCmdStoredProc, QStringLiteral("sp_Theme_Insert"), &theme);
    // The same name is inserted twice on purpose: the store accepts it, and the update then has
    // two rows to count.
    run(ado::adCmdStoredProc, QStringLiteral("sp_Theme_Insert"), &theme);
    qint32 affected = 0;
    auto rs = connection->Execute(QStringLiteral("UPDATE Themes SET NomTheme = 'U'"), &affected);
    EXPECT_EQ(affected, 2);
    EXPECT_EQ(rs->State(), ado::adStateClosed);
    // The count is optional, as it is for a command. Reading the rows back confirms that the
    // update really changed both.
    rs = connection->Execute(QStringLiteral("SELECT count(*) FROM Themes WHERE NomTheme = 'U'"));
    EXPECT_EQ(rs->Fields().Item(0).Value(), vb::Variant(qint32(2)));
    try {
        // This call has no way to give values, so a text with a placeholder is refused as a
        // parameter error, reported under the connection's name and not the command's.
        connection->Execute(QStringLiteral("SELECT * FROM Themes WHERE IdTheme = ?1"));
        ADD_FAILURE() << "no error";
    } catch (const vb::Error& error) {
        EXPECT_EQ(error.source(), QStringLiteral("ADODB.Connection"));
        EXPECT_EQ(error.number(), ado::adErrParameters);
    }
}

TEST_F(CommandTest, IdentityIsTheLastInsertedOnThisConnection) {
    // Asked through the fixture's connection each time, so the answer is that connection's own.
    // Before any insertion it is 0 and not null.
    auto identity = [this] {
        return run(ado::adCmdText, QStringLiteral("select @@identity"))->Fields().Item(0).Value();
    };
    EXPECT_EQ(identity(), vb::Variant(qint32(0)));
    const vb::VariantArray theme{vb::Variant("T")};
    // Ids start at 1 in the new store, so three insertions leave 3 as the last one.
    for (int i = 0; i < 3; ++i)
        run(ado::adCmdStoredProc, QStringLiteral("sp_Theme_Insert"), &theme);
    EXPECT_EQ(identity(), vb::Variant(qint32(3)));
    // Another connection's insertion is not ours.
    auto other = open();
    // Built by hand because run() is tied to the fixture's connection.
    Command insert;
    insert.setActiveConnection(other);
    insert.setCommandText(QStringLiteral("sp_Theme_Insert"));
    insert.setCommandType(ado::adCmdStoredProc);
    insert.Execute(nullptr, &theme);
    // Still 3 although the store now holds a fourth theme: the answer follows the connection, not
    // the highest id in the table.
    EXPECT_EQ(identity(), vb::Variant(qint32(3)));
}

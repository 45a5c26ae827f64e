/*
 * Checks ado::Recordset against small record sets built in memory, without a database. The tests
 * append values to an ado::RecordData, wrap it in a Recordset, then move its cursor and read
 * through its fields. They cover the ends of the records, lookup of fields, clones that share
 * records but not the cursor, the move signal, the errors of a closed recordset and the replacing
 * of single records. Failures are expected as vb::Error, mostly compared by number through
 * errorNumber().
 */
#include "data/ado/Recordset.h"
#include "data/ado/AdoError.h"
#include "runtime/Conversions.h"
#include "runtime/Error.h"

#include <QSignalSpy>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using ado::Recordset;

namespace {

// Three records: id 4 at row 0, id 1 at row 1 and id 9, whose name is null, at row 2. Many
// expectations below rest on this order.
std::shared_ptr<Recordset> threeThemes() {
    auto data = std::make_shared<ado::RecordData>();
    data->names = {QStringLiteral("IdTheme"), QStringLiteral("NomTheme")};
    // Values go in one after another in the order of the names, with no call that ends a record.
    // Every record must therefore append one value for each column, or the later ones shift.
    const auto theme = [&](qint64 id, const QByteArray& name) {
        data->appendNumber(id);
        // A null QByteArray stands for a database null; an empty but non-null one would be
        // appended as a text of length 0.
        if (name.isNull())
            data->appendNull();
        else
            data->appendText(name.constData(), int(name.size()), false);
    };
    theme(4, "Courses");
    theme(1, "Travail");
    theme(9, QByteArray());
    return std::make_shared<Recordset>(data);
}

std::shared_ptr<Recordset> empty() {
    auto data = std::make_shared<ado::RecordData>();
    data->names = {QStringLiteral("IdMemo")};
    return std::make_shared<Recordset>(data);
}

// Gives 0 when the call raises nothing, so a missing error fails the comparison with the number
// expected. Exceptions other than vb::Error pass through and fail the test.
template <typename Call> qint32 errorNumber(Call call) {
    try {
        call();
    } catch (const vb::Error& error) {
        return error.number();
    }
    return 0;
}

} // namespace

TEST(Recordset, MovesOverItsRecordsAndReportsTheEnds) {
    auto rs = threeThemes();
    EXPECT_EQ(rs->State(), ado::adStateOpen);
    EXPECT_EQ(rs->RecordCount(), 3);
    EXPECT_FALSE(rs->Bof());
    EXPECT_FALSE(rs->Eof());
    // The id was appended as a qint64 but is expected back as a 32-bit value.
    EXPECT_EQ(rs->Fields().Item(0).Value(), vb::Variant(qint32(4)));

    rs->MoveNext();
    EXPECT_EQ(rs->Fields().Item("NomTheme").Value(), vb::Variant("Travail"));
    rs->MoveLast();
    EXPECT_TRUE(rs->Fields().Item("nomtheme").Value().isNull());
    // Stepping off the last record is allowed and sets Eof; it is the next step, from Eof, that
    // raises. MoveFirst then brings the cursor back.
    rs->MoveNext();
    EXPECT_TRUE(rs->Eof());
    EXPECT_FALSE(rs->Bof());
    EXPECT_EQ(errorNumber([&] { rs->MoveNext(); }), ado::adErrNoCurrentRecord);
    EXPECT_EQ(errorNumber([&] { rs->Fields().Item(1).Value(); }), ado::adErrNoCurrentRecord);
    rs->MoveFirst();
    EXPECT_EQ(rs->Fields().Item("IdTheme").Value(), vb::Variant(qint32(4)));
}

TEST(Recordset, EmptyResultIsAtBothEnds) {
    auto rs = empty();
    EXPECT_EQ(rs->RecordCount(), 0);
    EXPECT_TRUE(rs->Bof());
    EXPECT_TRUE(rs->Eof());
    EXPECT_EQ(errorNumber([&] { rs->MoveFirst(); }), ado::adErrNoCurrentRecord);
    EXPECT_EQ(errorNumber([&] { rs->MoveLast(); }), ado::adErrNoCurrentRecord);
    EXPECT_EQ(errorNumber([&] { rs->Fields().Item(0).Value(); }), ado::adErrNoCurrentRecord);
    // Without a record the value cannot be read, but the column is still there and keeps its name.
    EXPECT_EQ(rs->Fields().Item(0).Name(), QStringLiteral("IdMemo"));
}

TEST(Recordset, FieldsByPositionAndName) {
    auto rs = threeThemes();
    const ado::Fields& fields = rs->Fields();
    EXPECT_EQ(fields.Count(), 2);
    EXPECT_EQ(fields.Item(1).Name(), QStringLiteral("NomTheme"));
    EXPECT_EQ(fields.Item("IDTHEME").Name(), QStringLiteral("IdTheme"));
    // With two columns the valid positions are 0 and 1, so these are the nearest ones outside at
    // either end.
    for (auto bad : {-1, 2})
        EXPECT_EQ(errorNumber([&] { fields.Item(bad); }), ado::adErrItemNotFound) << bad;
    EXPECT_EQ(errorNumber([&] { fields.Item("Memo"); }), ado::adErrItemNotFound);
}

TEST(Recordset, FieldReadsTheCurrentRecordWhenAsked) {
    auto rs = threeThemes();
    // Taken while the cursor is on "Courses" and read after the move: the field must look up the
    // record at the time of Value(), not when it was obtained.
    const ado::Field name = rs->Fields().Item("NomTheme");
    rs->MoveNext();
    EXPECT_EQ(name.Value(), vb::Variant("Travail"));
}

TEST(Recordset, CloneHasItsOwnCursorAndLeavesTheCallersRecord) {
    auto rs = threeThemes();
    rs->MoveNext();
    auto clone = rs->Clone(ado::adLockUnspecified);
    EXPECT_EQ(clone->RecordCount(), 3);
    // The clone starts on the first record, id 4, although the recordset it came from stands on
    // the second.
    EXPECT_EQ(clone->Fields().Item(0).Value(), vb::Variant(qint32(4)));
    clone->MoveLast();
    clone->MoveNext();
    EXPECT_TRUE(clone->Eof());
    EXPECT_FALSE(rs->Eof());
    EXPECT_EQ(rs->Fields().Item(0).Value(), vb::Variant(qint32(1)));
    // The records outlive the recordset they were cloned from.
    rs.reset();
    clone->MoveFirst();
    EXPECT_EQ(clone->Fields().Item("NomTheme").Value(), vb::Variant("Courses"));
    EXPECT_EQ(errorNumber([&] { clone->Clone(ado::adLockOptimistic); }), ado::adErrInvalidArgument);
}

TEST(Recordset, SignalsEveryMove) {
    auto rs = threeThemes();
    QSignalSpy moves(rs.get(), &Recordset::moveComplete);
    rs->MoveNext();
    rs->MoveLast();
    rs->MoveFirst();
    // Counts completed moves: three here, then two more below, the second of which lands on Eof.
    // The last MoveNext raises and must not signal, which leaves the total at 5.
    EXPECT_EQ(moves.count(), 3);
    rs->MoveLast();
    rs->MoveNext();
    try {
        rs->MoveNext();
    } catch (const vb::Error&) {
    }
    EXPECT_EQ(moves.count(), 5);
}

TEST(Recordset, ClosedRecordsetRefusesEveryUse) {
    Recordset closed;
    EXPECT_EQ(closed.State(), ado::adStateClosed);
    // The calls are kept as functions so that one loop can hold them all to the same error number,
    // source and text.
    const std::vector<std::pair<const char*, std::function<void()>>> uses = {
        {"RecordCount", [&] { closed.RecordCount(); }},
        {"MoveFirst", [&] { closed.MoveFirst(); }},
        {"MoveNext", [&] { closed.MoveNext(); }},
        {"MoveLast", [&] { closed.MoveLast(); }},
        {"Eof", [&] { closed.Eof(); }},
        {"Bof", [&] { closed.Bof(); }},
        {"Fields", [&] { closed.Fields(); }},
        {"Clone", [&] { closed.Clone(ado::adLockUnspecified); }},
    };
    for (const auto& [name, use] : uses) {
        try {
            use();
            // This failure does not stop the test, so the remaining uses are still tried.
            ADD_FAILURE() << name << " did not raise";
        } catch (const vb::Error& error) {
            EXPECT_EQ(error.number(), 3704) << name;
            EXPECT_EQ(error.source(), QStringLiteral("ADODB.Recordset")) << name;
            EXPECT_EQ(error.description(),
                      QStringLiteral("L'opération n'est pas autorisée si l'objet est fermé."))
                << name;
        }
    }
}

// A record put in place of another changes it for every clone and leaves the
// other records as they were; records that do not match change nothing.
TEST(Recordset, ReplacingARecordChangesItAloneOrNothing) {
    // Builds a recordset of one record to put in place of another; of the lists of names given,
    // the first is used.
    const auto oneTheme = [](const std::vector<QStringList>& names, qint64 id,
                             const QByteArray& name) {
        auto data = std::make_shared<ado::RecordData>();
        data->names = names.front();
        data->appendNumber(id);
        if (name.isNull())
            data->appendNull();
        else
            data->appendText(name.constData(), int(name.size()), false);
        return std::make_shared<Recordset>(data);
    };
    const QStringList columns = {QStringLiteral("IdTheme"), QStringLiteral("NomTheme")};
    // Lists the records as "id=name", for example "4=Courses". It moves the cursor of the
    // recordset it is given and leaves it at Eof.
    const auto rows = [](Recordset& rs) {
        QStringList seen;
        for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext())
            seen << vb::CStr(rs.Fields().Item(0).Value()) + QLatin1Char('=') +
                        (rs.Fields().Item(1).Value().isNull()
                             ? QStringLiteral("null")
                             : rs.Fields().Item(1).Value().asString());
        return seen;
    };
    struct Case {
        const char* name;
        // Counted from 0, so with three records row 3 is the first that does not exist.
        qint32 row;
        std::shared_ptr<Recordset> fresh;
        bool replaced;
        QStringList after;
    };
    const QList<Case> cases = {
        {"a text for a text",
         1,
         oneTheme({columns}, 1, "Bureau"),
         true,
         {"4=Courses", "1=Bureau", "9=null"}},
        {"a text for a null",
         2,
         oneTheme({columns}, 9, "Jardin"),
         true,
         {"4=Courses", "1=Travail", "9=Jardin"}},
        {"a null for a text",
         0,
         oneTheme({columns}, 4, QByteArray()),
         true,
         {"4=null", "1=Travail", "9=null"}},
        {"other columns",
         1,
         oneTheme({{"IdTheme", "Titre"}}, 1, "Bureau"),
         false,
         {"4=Courses", "1=Travail", "9=null"}},
        {"no such record",
         3,
         oneTheme({columns}, 1, "Bureau"),
         false,
         {"4=Courses", "1=Travail", "9=null"}},
        {"a closed recordset",
         1,
         std::make_shared<Recordset>(),
         false,
         {"4=Courses", "1=Travail", "9=null"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that no replacement carries over into the next.
        auto rs = threeThemes();
        // Cloned before the replacement, so the clone shows the new record only if both share the
        // same records.
        const auto clone = rs->Clone();
        EXPECT_EQ(rs->replaceRecord(c.row, *c.fresh), c.replaced);
        EXPECT_EQ(rows(*rs), c.after);
        EXPECT_EQ(rows(*clone), c.after);
    }
}

TEST(Recordset, FindsARecordByANumberAndLeavesTheCursor) {
    auto rs = threeThemes();
    rs->MoveNext();
    // The result is the record's position, not its id: 9 is found in column 0 at row 2. A number
    // that is not there gives -1.
    EXPECT_EQ(rs->findRecord(0, 9), 2);
    EXPECT_EQ(rs->findRecord(0, 4), 0);
    EXPECT_EQ(rs->findRecord(0, 5), -1);
    EXPECT_EQ(rs->findRecord(1, 1), -1); // a text column holds no number
    EXPECT_EQ(rs->Fields().Item(0).Value(), vb::Variant(qint32(1)));
    // A column that does not exist raises, unlike a number that is not found.
    EXPECT_EQ(errorNumber([&] { rs->findRecord(2, 1); }), ado::adErrItemNotFound);
}

// Texts replaced again and again are refused once they would leave most of
// the records' memory unused: the result is then read again whole.
TEST(Recordset, ReplacingLongTextsOverAndOverIsRefusedInTime) {
    auto data = std::make_shared<ado::RecordData>();
    data->names = {QStringLiteral("Memo")};
    const QByteArray text(20 * 1024, 'x');
    data->appendText(text.constData(), int(text.size()), false);
    Recordset rs(data);
    int replaced = 0;
    for (int i = 0; i < 10; ++i) {
        auto fresh = std::make_shared<ado::RecordData>();
        fresh->names = data->names;
        // A different letter each round, so that a text left over from the round before would not
        // compare equal.
        const QByteArray next(20 * 1024, char('a' + i));
        fresh->appendText(next.constData(), int(next.size()), false);
        if (!rs.replaceRecord(0, Recordset(fresh)))
            break;
        ++replaced;
        rs.MoveFirst();
        EXPECT_EQ(rs.Fields().Item(0).Value().asString(), QString(next));
    }
    // At least one replacement must go through, and the refusal must come before the tenth. If
    // none were refused, the loop would end with replaced at 10.
    EXPECT_GE(replaced, 1);
    EXPECT_LT(replaced, 10);
}

// A result of tens of thousands of records grows its blocks many times over
// while it is read: every value, of every kind, reads back as it was given,
// before and after a record is put in place of another.
TEST(Recordset, AResultThatGrewManyTimesGivesBackEveryValue) {
    constexpr qint64 count = 40000;
    auto data = std::make_shared<ado::RecordData>();
    data->names = {QStringLiteral("IdMemo"), QStringLiteral("NomMemo"), QStringLiteral("Memo"),
                   QStringLiteral("Poids")};
    // Texts of every length from none to past a page, some of them of
    // letters that take several bytes.
    const auto title = [](qint64 row) { return QStringLiteral("Idée n° %1").arg(row); };
    // Every seventh row has an empty text; the others repeat a letter row % 301 times and add the
    // row number. Row 8 gives eight "x" and "8", row 9 nine "é" and "9", where each "é" takes two
    // bytes in UTF-8.
    const auto content = [](qint64 row) {
        return row % 7 == 0
                   ? QString()
                   : QString(int(row % 301), QChar(row % 2 ? u'é' : u'x')) + QString::number(row);
    };
    for (qint64 row = 0; row < count; ++row) {
        data->appendNumber(row + 1);
        const QByteArray name = title(row).toUtf8();
        data->appendText(name.constData(), int(name.size()), false);
        // Null wins over the empty text: row 77 divides by both 11 and 7 and is stored as null.
        // Row 7 is stored as an empty text, and the two must stay distinct when read.
        if (row % 11 == 0) {
            data->appendNull();
        } else {
            const QByteArray text = content(row).toUtf8();
            data->appendText(text.constData(), int(text.size()), false);
        }
        // Quarters are exact in binary, so the check below can compare doubles for equality.
        data->appendDouble(double(row) / 4);
    }
    data->finish();
    Recordset rs(data);
    // Stops the test on a wrong count, since mismatches() steps through exactly this many records
    // and would raise if there were fewer.
    ASSERT_EQ(rs.RecordCount(), count);

    auto fresh = std::make_shared<ado::RecordData>();
    fresh->names = data->names;
    // Row 20000 carries id 20001, so the replacement keeps the id and the check of row + 1 holds
    // there too.
    fresh->appendNumber(20001);
    const QByteArray renamed = QStringLiteral("Renommé").toUtf8();
    fresh->appendText(renamed.constData(), int(renamed.size()), false);
    fresh->appendNull();
    fresh->appendDouble(-1);
    // Counts the wrong records instead of reporting each one, which could be 40000 failures. Pass
    // -1 when no record has been replaced, as no row matches it.
    const auto mismatches = [&](qint64 replacedRow) {
        qint64 wrong = 0;
        rs.MoveFirst();
        for (qint64 row = 0; row < count; ++row, rs.MoveNext()) {
            const bool replaced = row == replacedRow;
            const vb::Variant memo = rs.Fields().Item(2).Value();
            // Null is expected in the replaced record and in every eleventh row. Since 20000 % 11
            // is 2, the replaced record held a text before, so the change to null does show.
            const bool memoRight = replaced || row % 11 == 0
                                       ? memo.isNull()
                                       : !memo.isNull() && memo.asString() == content(row);
            if (vb::CLng(rs.Fields().Item(0).Value()) != row + 1 ||
                rs.Fields().Item(1).Value().asString() !=
                    (replaced ? QStringLiteral("Renommé") : title(row)) ||
                !memoRight || rs.Fields().Item(3).Value().asDouble() != (replaced ? -1 : row / 4.0))
                ++wrong;
        }
        return wrong;
    };
    EXPECT_EQ(mismatches(-1), 0);
    ASSERT_TRUE(rs.replaceRecord(20000, Recordset(fresh)));
    // Goes over the whole result again, so that damage to a neighbour of the replaced record is
    // counted too.
    EXPECT_EQ(mismatches(20000), 0);
}

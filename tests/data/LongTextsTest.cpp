// Long texts of a result stay in the store until a field asks for them; the
// result still gives what the store held when the command ran.

#include "StoreFileFixture.h"

#include "data/ado/Recordset.h"
#include "data/clsDataSource.h"

#include <QDateTime>
#include <QTimeZone>

namespace {

class LongTexts : public StoreFileFixture {
protected:
    void SetUp() override {
        createStore();
        connection = open();
        source.setConnect(connection);
        source.Lire(QStringLiteral("sp_Theme_Insert"), {QStringLiteral("Maison")});
        for (qsizetype memo = 0; memo < contents.size(); ++memo)
            source.Lire(QStringLiteral("sp_Memo_Insert"),
                        {qint16(1), titles.at(memo), contents.at(memo)});
    }

    std::shared_ptr<ado::Recordset> memos() {
        return source.Lire(QStringLiteral("sp_memo_getall"), {qint32(1)});
    }

    // Each memo's title and content.
    static QStringList memosOf(const std::shared_ptr<ado::Recordset>& records) {
        QStringList read;
        for (records->MoveFirst(); !records->Eof(); records->MoveNext())
            read << records->Fields().Item(QStringLiteral("NomMemo")).Value().asString() +
                        QLatin1Char('=') +
                        records->Fields().Item(QStringLiteral("Memo")).Value().asString();
        return read;
    }
    QStringList written() const {
        QStringList memos;
        for (qsizetype memo = 0; memo < contents.size(); ++memo)
            memos << titles.at(memo) + QLatin1Char('=') + contents.at(memo);
        return memos;
    }

    // Short, just long enough to stay in the store, and a long one with
    // letters of every width in UTF-8.
    const QStringList contents{QStringLiteral("court"), QString(257, QLatin1Char('x')),
                               QStringLiteral("é€𝄞 ").repeated(20000)};
    // Long titles stay in the store too, beside a short content and a long one.
    const QStringList titles{QString(300, QLatin1Char('a')), QStringLiteral("Titre"),
                             QString(300, QLatin1Char('c'))};
    std::shared_ptr<ado::Connection> connection;
    clsDataSource source;
};

} // namespace

TEST_F(LongTexts, ReadAsStoredWhenAFieldAsksForThem) {
    const auto records = memos();
    EXPECT_EQ(memosOf(records), written());
    // Read again, from the same record and from another cursor.
    EXPECT_EQ(memosOf(records), written());
    EXPECT_EQ(memosOf(records->Clone()), written());
    records->MoveFirst();
    const vb::Variant created = records->Fields().Item(QStringLiteral("DateCrMemo")).Value();
    ASSERT_EQ(created.type(), vb::VarType::Date);
    const QString stored = RawStore::value(
        storePath(), QStringLiteral("SELECT DateCrMemo FROM Memos WHERE IdMemo = 1"));
    QDateTime utc = QDateTime::fromString(stored, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    utc.setTimeZone(QTimeZone::utc());
    EXPECT_EQ(created.asDate(), utc.toLocalTime());
}

TEST_F(LongTexts, AResultKeepsWhatTheStoreHeldBeforeItsRecordsChangedOrWent) {
    const auto before = memos();
    source.Lire(QStringLiteral("sp_Memo_Upd_Contenu"), {QStringLiteral("nouveau"), qint16(3)});
    source.Lire(QStringLiteral("sp_Memo_Delete"), {qint16(2)});
    // A theme of the same number as a memo is another record.
    source.Lire(QStringLiteral("sp_Theme_Rename"), {QStringLiteral("Travail"), qint16(1)});
    EXPECT_EQ(memosOf(before), written());
    const QStringList now{titles.at(0) + QStringLiteral("=court"),
                          titles.at(2) + QStringLiteral("=nouveau")};
    EXPECT_EQ(memosOf(memos()), now);

    // A change undone still leaves the result as it was.
    const auto again = memos();
    connection->BeginTrans();
    source.Lire(QStringLiteral("sp_Memo_Upd_Contenu"), {QStringLiteral("annulé"), qint16(3)});
    connection->RollbackTrans();
    EXPECT_EQ(memosOf(again), now);
}

TEST_F(LongTexts, AResultOutlivesItsConnection) {
    const auto records = memos();
    records->MoveLast();
    source = clsDataSource();
    connection.reset();
    EXPECT_EQ(memosOf(records), written());
}

// Another program may change the store under a held result: a long text left
// in the store then reads as it is now, and one whose record went reads as an
// empty text, never as Null, which the column cannot hold.
TEST_F(LongTexts, ARecordChangedOrGoneThroughAnotherProgramStillGivesText) {
    const auto records = memos();
    RawStore::exec(storePath(),
                   QStringLiteral("UPDATE Memos SET Memo = 'ailleurs' WHERE IdMemo = 2;"
                                  "DELETE FROM Memos WHERE IdMemo = 3"));
    const QStringList read = memosOf(records);
    EXPECT_EQ(read, (QStringList{written().at(0), QStringLiteral("Titre=ailleurs"),
                                 QStringLiteral("=")}));
    records->MoveLast();
    EXPECT_TRUE(records->Fields().Item(QStringLiteral("Memo")).Value().isString());
    EXPECT_TRUE(records->Fields().Item(QStringLiteral("NomMemo")).Value().isString());
}

/*
 * Binds a text box and labels to an in-memory recordset and follows what they show as the current
 * record moves. Setting the source and the field shows the value at once, whereas a move is shown
 * later, when the event loop runs; settle() gives it that chance, so a check made before it still
 * sees the old value. Change handlers on the text box note its text at each change, which tells
 * one display from several.
 */
#include "FakeRecordset.h"
#include "forms/Label.h"
#include "forms/TextBox.h"
#include "support/RecordingResponder.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace forms;

namespace {

// Each call gives a separate recordset, standing on its first record. The second record has two
// Null fields, and the space that ends "premier " must survive the display.
std::shared_ptr<FakeRecordset> memos() {
    const QDateTime created(QDate(2024, 3, 9), QTime(7, 5, 3));
    return std::make_shared<FakeRecordset>(QList<FakeRecordset::Record>{
        {{"Memo", QStringLiteral("premier ")}, {"DateCrMemo", created}, {"Rang", qint32(12)}},
        {{"Memo", vb::Variant::null()}, {"DateCrMemo", vb::Variant::null()}, {"Rang", qint32(-3)}},
        {{"Memo", QStringLiteral("troisième")}, {"DateCrMemo", created}, {"Rang", qint32(0)}},
    });
}

// Lets the moves end: the program goes back to the event loop.
void settle() {
    QCoreApplication::processEvents();
}

} // namespace

TEST(DataBinding, ControlsShowTheCurrentRecordAndFollowItsMoves) {
    auto records = memos();
    TextBox box;
    Label date;
    Label rank;
    QStringList changes;
    box.Change.connect([&] { changes << box.Text(); });

    box.setDataSource(records);
    date.setDataSource(records);
    rank.setDataSource(records);
    EXPECT_TRUE(changes.isEmpty()) << "no field yet";
    date.setDataField(QStringLiteral("DateCrMemo"));
    rank.setDataField(QStringLiteral("Rang"));
    box.setDataField(QStringLiteral("Memo"));
    EXPECT_EQ(box.Text(), QStringLiteral("premier "));
    // Day first: 9 March 2024 shows as 09/03/2024.
    EXPECT_EQ(date.Caption(), QStringLiteral("09/03/2024 07:05:03"));
    EXPECT_EQ(rank.Caption(), QStringLiteral("12"));
    EXPECT_EQ(changes, QStringList{QStringLiteral("premier ")});

    records->MoveNext(); // Null shows as nothing
    settle();
    EXPECT_EQ(box.Text(), QString());
    EXPECT_EQ(date.Caption(), QString());
    EXPECT_EQ(rank.Caption(), QStringLiteral("-3"));
    records->MoveNext();
    settle();
    EXPECT_EQ(box.Text(), QStringLiteral("troisième"));
    records->MoveNext(); // past the last record
    settle();
    EXPECT_EQ(box.Text(), QString());
    EXPECT_EQ(date.Caption(), QString());
    EXPECT_EQ(changes, (QStringList{QStringLiteral("premier "), QString(),
                                    QStringLiteral("troisième"), QString()}));
}

TEST(DataBinding, AWalkOverTheRecordsShowsOnlyWhereItStops) {
    auto records = memos();
    TextBox box;
    Label rank;
    QStringList changes;
    box.Change.connect([&] { changes << box.Text(); });
    box.setDataSource(records);
    box.setDataField(QStringLiteral("Memo"));
    rank.setDataSource(records);
    rank.setDataField(QStringLiteral("Rang"));

    // Walked over and back: nothing to show once the moves end.
    records->MoveNext();
    records->MoveFirst();
    settle();
    EXPECT_EQ(changes, QStringList{QStringLiteral("premier ")});

    records->MoveNext();
    // The second of two moves leaves the Null record behind; had it been shown, an empty text
    // would stand in the changes.
    records->MoveNext();
    EXPECT_EQ(box.Text(), QStringLiteral("premier ")) << "still walking";
    settle();
    EXPECT_EQ(box.Text(), QStringLiteral("troisième"));
    EXPECT_EQ(rank.Caption(), QStringLiteral("0"));
    EXPECT_EQ(changes, (QStringList{QStringLiteral("premier "), QStringLiteral("troisième")}));

    // Shown at once by setting the field again: nothing left for later.
    records->MoveFirst();
    box.setDataField(QStringLiteral("Memo"));
    settle();
    EXPECT_EQ(changes, (QStringList{QStringLiteral("premier "), QStringLiteral("troisième"),
                                    QStringLiteral("premier ")}));
}

TEST(DataBinding, RebindingToAnotherRecordsetLeavesTheOldOne) {
    auto first = memos();
    auto second = memos();
    // Puts the second recordset on its third record, so the text tells which of the two is shown.
    second->MoveNext();
    second->MoveNext();
    TextBox box;
    box.setDataSource(first);
    box.setDataField(QStringLiteral("Memo"));
    box.setDataSource(second);
    EXPECT_EQ(box.Text(), QStringLiteral("troisième"));
    // A box still attached to the first would now go back to "premier ".
    first->MoveFirst();
    settle();
    EXPECT_EQ(box.Text(), QStringLiteral("troisième"));
    EXPECT_EQ(box.DataSource(), second);
}

TEST(DataBinding, AnUnknownFieldIsAnErrorOfTheBinding) {
    auto records = memos();
    Label label;
    label.setDataSource(records);
    try {
        label.setDataField(QStringLiteral("Inconnu"));
        FAIL() << "no error";
    } catch (const vb::Error& error) {
        // 3265 is the number ADO gives for an item that is not in the collection; it comes out of
        // setDataField() itself, not later.
        EXPECT_EQ(error.number(), 3265);
    }
}

TEST(DataBinding, AnErrorWhileFollowingAMoveIsShownInTheErrorBox) {
    RecordingResponder responder;
    auto records = memos();
    TextBox box;
    box.setDataSource(records);
    box.setDataField(QStringLiteral("Memo"));
    // Connected after the binding, so the first display does not set it off. The move to the Null
    // record empties the text, Change throws from the event loop, and the error has to end in a
    // box instead of leaving settle().
    box.Change.connect([] { throw vb::Error(6, QStringLiteral("Memo"), QStringLiteral("trop")); });
    records->MoveNext();
    settle();
    ASSERT_EQ(responder.messageBoxes().size(), 1);
    EXPECT_EQ(responder.messageBoxes()[0].prompt, QStringLiteral("Memo : trop"));
}

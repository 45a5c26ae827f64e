/*
 * Checks that list boxes and combo boxes answer the same calls alike, by running one typed suite
 * over both, and then checks each with real clicks and keys. The typed tests start from the four
 * entries of SetUp, so the indexes 0 to 3 in them mean Alpha, beta, Bêta and gamma. An error in a
 * Click handler takes one of two ways: to the caller when code set the index, to the error box
 * when the user did.
 */
#include "forms/ComboBox.h"
#include "forms/ListBox.h"
#include "runtime/Error.h"
#include "support/RecordingResponder.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace forms;

namespace {

// Turns a thrown error into its number so that it can be compared; 0 means that nothing was
// thrown. Exceptions of other types pass through and fail the test.
qint32 errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const vb::Error& error) {
        return error.number();
    }
    return 0;
}

template <class Control> class ListControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        list.resize(200, 150);
        list.show();
        for (const char* text : {"Alpha", "beta", "Bêta", "gamma"})
            list.AddItem(QString::fromUtf8(text));
        // Reads ListIndex inside the handler, which shows that the new index is already in place
        // when Click is raised.
        list.Click.connect([this] { clicks.append(list.ListIndex()); });
    }

    Control list;
    QList<int> clicks; // ListIndex as each Click handler saw it
};

using ListKinds = ::testing::Types<ListBox, ComboBox>;
// Each TYPED_TEST below is compiled and run once per type in ListKinds, so a call it uses has to
// exist in both controls.
TYPED_TEST_SUITE(ListControlTest, ListKinds);

} // namespace

TYPED_TEST(ListControlTest, EntriesKeepOrderAndItemData) {
    // The fixture is a base that depends on the template parameter, so its members are only found
    // through this->.
    auto& list = this->list;
    EXPECT_EQ(list.ListCount(), 4);
    EXPECT_EQ(list.NewIndex(), 3);
    EXPECT_EQ(list.List(2), QStringLiteral("Bêta"));
    // One past the last entry gives an empty text, while ItemData raises an error for the same
    // index.
    EXPECT_EQ(list.List(4), QString());
    EXPECT_EQ(list.ItemData(1), 0);
    // The smallest 32-bit value, written as a subtraction because 2147483648 does not fit an int.
    // Together with 70000, which needs more than 16 bits, it shows that the full range is kept.
    list.setItemData(1, -2147483647 - 1);
    list.setItemData(2, 70000);
    EXPECT_EQ(list.ItemData(1), -2147483647 - 1);
    EXPECT_EQ(list.ItemData(2), 70000);
    // Adding never selects.
    EXPECT_EQ(list.ListIndex(), -1);
    EXPECT_TRUE(this->clicks.isEmpty());

    list.Clear();
    EXPECT_EQ(list.ListCount(), 0);
    EXPECT_EQ(list.ListIndex(), -1);
    list.AddItem(QStringLiteral("seul"));
    // NewIndex counts from 0 again after Clear.
    EXPECT_EQ(list.NewIndex(), 0);
    EXPECT_EQ(list.ListIndex(), -1);
}

TYPED_TEST(ListControlTest, ItemDataOutsideTheEntriesIsAnError) {
    auto& list = this->list;
    // 4 is the first index past the end. -1 stands for no selection in ListIndex, but is no entry
    // here.
    for (int index : {-1, 4, -5}) {
        EXPECT_EQ(errorOf([&] { list.ItemData(index); }), vb::errInvalidPropertyArrayIndex)
            << index;
        EXPECT_EQ(errorOf([&] { list.setItemData(index, 1); }), vb::errInvalidPropertyArrayIndex)
            << index;
    }
}

TYPED_TEST(ListControlTest, SettingListIndexSelectsAndClicksAtOnce) {
    auto& list = this->list;
    list.setListIndex(2);
    EXPECT_EQ(this->clicks, QList<int>{2});
    EXPECT_EQ(list.ListIndex(), 2);
    // Setting the same index again raises Click again, unlike a user's click on an entry that is
    // already selected.
    list.setListIndex(2);
    EXPECT_EQ(this->clicks, (QList<int>{2, 2}));
    list.setListIndex(-1);
    EXPECT_EQ(list.ListIndex(), -1);
    EXPECT_EQ(this->clicks.size(), 2) << "clearing the selection is no click";
}

TYPED_TEST(ListControlTest, ListIndexOutOfRangeIsRefusedAndChangesNothing) {
    auto& list = this->list;
    list.setListIndex(1);
    // Drops the click of the valid selection above, so that only clicks from refused values would
    // show.
    this->clicks.clear();
    for (int index : {-2, 4, 32767}) {
        EXPECT_EQ(errorOf([&] { list.setListIndex(index); }), vb::errInvalidPropertyValue) << index;
    }
    EXPECT_EQ(list.ListIndex(), 1);
    EXPECT_TRUE(this->clicks.isEmpty());
    list.Clear();
    EXPECT_EQ(errorOf([&] { list.setListIndex(0); }), vb::errInvalidPropertyValue);
    // -1 is accepted even when the list is empty, as it only clears the selection.
    EXPECT_EQ(errorOf([&] { list.setListIndex(-1); }), 0);
}

TYPED_TEST(ListControlTest, ClickHandlerErrorsGoToWhoeverSetTheIndex) {
    auto& list = this->list;
    list.Click.connect([] { throw vb::Error(vb::vbObjectError + 1, "h : ", "raté"); });
    EXPECT_EQ(errorOf([&] { list.setListIndex(0); }), vb::vbObjectError + 1);
    // The selection is made before Click is raised and is not taken back when the handler throws.
    EXPECT_EQ(list.ListIndex(), 0);
}

TYPED_TEST(ListControlTest, FindStringIsAPrefixSearchIgnoringCase) {
    auto& list = this->list;
    struct Case {
        const char* text;
        int start;
        int expected;
    };
    // The search begins after start and wraps round: "b" after 1 finds Bêta at 2, while "a" after
    // 0 passes 1 to 3 and comes back to Alpha at 0. Accents count although case does not, so "be"
    // after 1 skips Bêta and returns to beta at 1. An empty text matches the first entry tried.
    const Case cases[] = {
        {"alp", -1, 0},   {"ALPHA", -1, 0},     {"b", -1, 1}, {"BÊ", -1, 2},
        {"bêta", -1, 2},  {"be", 1, 1},         {"b", 1, 2},  {"a", 0, 0},
        {"lpha", -1, -1}, {"Alphabet", -1, -1}, {"g", 3, 3},  {"", -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.findString(QString::fromUtf8(c.text), c.start), c.expected)
            << c.text << " after " << c.start;
    list.Clear();
    EXPECT_EQ(list.findString(QStringLiteral("a")), -1);
}

TEST(ListBoxUser, ClicksAndKeysSelectAndRaiseClick) {
    ListBox list;
    list.resize(200, 200);
    for (const char* text : {"un", "deux", "trois"})
        list.AddItem(QString::fromUtf8(text));
    QList<int> clicks;
    list.Click.connect([&] { clicks.append(list.ListIndex()); });
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // Shown once the program is back in the event loop, though nothing asked
    // for an entry.
    EXPECT_EQ(list.model()->rowCount(), 3);
    EXPECT_EQ(list.indexAt(QPoint(5, 5)).data().toString(), QStringLiteral("un"));

    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.entryRect(1).center());
    EXPECT_EQ(clicks, QList<int>{1});
    // Clicking the selected entry again changes nothing; Ctrl+click does not
    // clear it either.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.entryRect(1).center());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list.entryRect(1).center());
    EXPECT_EQ(list.ListIndex(), 1);
    EXPECT_EQ(clicks, QList<int>{1});
    // Beside the entries.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(100, 190));
    EXPECT_EQ(list.ListIndex(), 1);

    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(clicks, (QList<int>{1, 2}));
    EXPECT_EQ(list.ListIndex(), 2);

    // Emptied and filled again: the view shows the new entries only.
    list.Clear();
    list.AddItem(QStringLiteral("quatre"));
    // The view takes over new entries from the event loop, so the model is only looked at once the
    // events have run.
    QCoreApplication::processEvents();
    EXPECT_EQ(list.model()->rowCount(), 1);
    EXPECT_EQ(list.indexAt(QPoint(5, 5)).data().toString(), QStringLiteral("quatre"));
}

TEST(ListBoxUser, AnErrorInAClickHandlerOfTheUserIsShownInTheErrorBox) {
    RecordingResponder responder;
    ListBox list;
    list.AddItem(QStringLiteral("un"));
    list.Click.connect([] { throw vb::Error(7, QStringLiteral("ici"), QStringLiteral("raté")); });
    list.resize(200, 100);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.entryRect(0).center());
    ASSERT_EQ(responder.requests.size(), 1);
    // The prompt is the error's source and description joined by a colon; its number does not
    // appear.
    EXPECT_EQ(responder.requests[0].prompt, QStringLiteral("ici : raté"));
    EXPECT_EQ(responder.requests[0].buttons, 16);
}

TEST(ComboBoxUser, PickingAnEntryRaisesClick) {
    ComboBox combo;
    for (const char* text : {"un", "deux", "trois"})
        combo.AddItem(QString::fromUtf8(text));
    QList<int> clicks;
    combo.Click.connect([&] { clicks.append(combo.ListIndex()); });
    combo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&combo));
    combo.setFocus();
    QTest::keyClick(&combo, Qt::Key_Down);
    QTest::keyClick(&combo, Qt::Key_Down);
    // With nothing selected, the first Down goes to entry 0 and the second to entry 1, and each
    // raises Click.
    EXPECT_EQ(clicks, (QList<int>{0, 1}));
    EXPECT_EQ(combo.ListIndex(), 1);
}

/*
 * Checks RemplitBox, which fills a list or combo box from one field of a recordset, stores an
 * identifier beside each entry, and may add a leading entry or select an entry by search text. The
 * fixture puts three themes in a store, reads them back through clsDataSource, and shares that one
 * recordset and the identifiers with the tests. Failures are examined as the vb::Error that comes
 * out of the call.
 */
#include "mainwindow/Affichage.h"
#include "forms/ComboBox.h"
#include "forms/ListBox.h"
#include "forms/TextBox.h"
#include "runtime/Error.h"
#include "support/ProgramFixture.h"

using namespace forms;

namespace {

// This equals vb::vbObjectError + 101: 0x80040000 plus 0x65. As a qint32 it is negative, hence the
// cast.
constexpr qint32 rethrown = qint32(0x80040065);

class Affichage : public ProgramFixture {
protected:
    // Themes are added before the query runs, and ids keeps the order of insertion, so the tests
    // can expect ids[i] beside record i.
    void SetUp() override {
        makeStore();
        for (const char* name : {"Courses", "Travail", "Cuisine"})
            ids << addTheme(QString::fromUtf8(name));
        connection = StoreConnection::open(programFolder());
        clsDataSource source;
        source.setConnect(connection);
        themes = source.Lire(QStringLiteral("sp_Theme_GetAll"), {});
    }

    // The error RemplitBox raises, or none.
    std::optional<vb::Error> errorOf(const QString& field, QWidget* control,
                                     const std::shared_ptr<ado::Recordset>& records) {
        // The expectation inside only counts when the call returns; a throw skips it and hands
        // back the error. An exception of another type is not caught and fails the test.
        try {
            EXPECT_TRUE(RemplitBox(field, control, records, 0, QString()));
        } catch (const vb::Error& error) {
            return error;
        }
        return std::nullopt;
    }

    QList<qint32> ids;
    std::shared_ptr<ado::Connection> connection;
    std::shared_ptr<ado::Recordset> themes;
};

} // namespace

TEST_F(Affichage, FillsAListWithTheFieldAndTheIdentifiers) {
    ListBox list;
    list.AddItem(QStringLiteral("ancien"));
    int clicks = 0;
    list.Click.connect([&] { ++clicks; });
    // Leaves the recordset on "Travail", its second record, so that a fill starting at the current
    // record would lose "Courses".
    themes->MoveNext();
    EXPECT_TRUE(RemplitBox(QStringLiteral("NomTheme"), &list, themes, 0, QString()));
    ASSERT_EQ(list.ListCount(), 3);
    EXPECT_EQ(list.List(0), QStringLiteral("Courses"));
    EXPECT_EQ(list.List(2), QStringLiteral("Cuisine"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list.ItemData(i), ids[i]);
    // With no leading entry and no search text nothing is selected, and replacing the old entry
    // "ancien" must not raise Click either.
    EXPECT_EQ(list.ListIndex(), -1);
    EXPECT_EQ(clicks, 0);
    // The caller's recordset keeps its record: the routine works on a clone.
    EXPECT_EQ(themes->Fields().Item(QStringLiteral("NomTheme")).Value(),
              vb::Variant(QStringLiteral("Travail")));
}

TEST_F(Affichage, TheFirstItemEntryComesFirstAndIsSelected) {
    for (bool combo : {false, true}) {
        ListBox list;
        ComboBox box;
        ListControl& control = combo ? static_cast<ListControl&>(box) : list;
        // Each click notes the position at that moment, so the expected list {0} shows both that
        // Click came once and that the selection was already in place when the handler ran.
        QList<int> clicks;
        control.Click.connect([&] { clicks << control.ListIndex(); });
        EXPECT_TRUE(RemplitBox(QStringLiteral("NomTheme"),
                               combo ? static_cast<QWidget*>(&box) : &list, themes, 1, QString()));
        ASSERT_EQ(control.ListCount(), 4);
        EXPECT_EQ(control.List(0), QStringLiteral("Elément non sélectionné"));
        // The added entry carries identifier 0 and pushes the themes down by one: ids[0] is at
        // position 1.
        EXPECT_EQ(control.ItemData(0), 0);
        EXPECT_EQ(control.ItemData(1), ids[0]);
        EXPECT_EQ(control.ListIndex(), 0);
        EXPECT_EQ(clicks, QList<int>{0});
    }
}

TEST_F(Affichage, ASearchTextSelectsTheFirstEntryItBegins) {
    struct Case {
        const char* search;
        int expected;
    };
    // Case is ignored: "cu" skips "Courses" and finds "Cuisine" at 2. The entry must begin with
    // the whole search text, so "Courses!" matches nothing, being longer than "Courses".
    for (const Case c : {Case{"cu", 2}, Case{"TRAV", 1}, Case{"x", -1}, Case{"Courses!", -1}}) {
        ComboBox box;
        EXPECT_TRUE(
            RemplitBox(QStringLiteral("NomTheme"), &box, themes, 0, QString::fromUtf8(c.search)));
        EXPECT_EQ(box.ListIndex(), c.expected) << c.search;
    }
}

TEST_F(Affichage, FailuresComeBackAsOneNumberWithTheirSourceAndDescription) {
    TextBox notAList;
    ListBox list;
    // Never opened, so that cloning it raises an error that does not originate in RemplitBox.
    const auto closed = std::make_shared<ado::Recordset>();
    struct Case {
        const char* name;
        QString field;
        QWidget* control;
        std::shared_ptr<ado::Recordset> records;
        QString source;
        QString description;
    };
    const Case cases[] = {
        {"a text box", QStringLiteral("NomTheme"), &notAList, themes,
         QStringLiteral("RemplitBox : "), QStringLiteral("il ne s'agit pas d'une combobox ")},
        {"a field differing in case", QStringLiteral("nomtheme"), &list, themes,
         QStringLiteral("RemplitBox : "), QStringLiteral("nom du champ inconnu ")},
        {"no such field", QStringLiteral("NomMemo"), &list, themes, QStringLiteral("RemplitBox : "),
         QStringLiteral("nom du champ inconnu ")},
    };
    for (const Case& c : cases) {
        const std::optional<vb::Error> error = errorOf(c.field, c.control, c.records);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->number(), rethrown) << c.name;
        EXPECT_EQ(error->source(), c.source) << c.name;
        EXPECT_EQ(error->description(), c.description) << c.name;
    }

    // An error of the store keeps its own source and description.
    std::optional<vb::Error> original;
    // Cloning directly gives the source and description to expect, without writing the library's
    // wording into the test. Only the number is replaced on the way through RemplitBox.
    try {
        closed->Clone();
    } catch (const vb::Error& error) {
        original = error;
    }
    ASSERT_TRUE(original);
    const std::optional<vb::Error> error = errorOf(QStringLiteral("NomTheme"), &list, closed);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number(), rethrown);
    EXPECT_EQ(error->source(), original->source());
    EXPECT_EQ(error->description(), original->description());
}

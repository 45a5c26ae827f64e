// The memo content is written when the content box loses the focus, and the
// pending edit before the window unloads.

#include "StoreFixture.h"
#include "mainwindow/forms/Dialogs.h"
#include "mainwindow/frm_main.h"
#include "runtime/Conversions.h"
#include "runtime/Error.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <sqlite3.h>

using namespace forms;

namespace {

class AutoSave : public StoreFixture {
public:
    void SetUp() override {
        makeStore();
        storeSetting(QStringLiteral("FirstLaunch"), QStringLiteral("0"));
        const qint32 maison = addTheme(QStringLiteral("Maison"));
        addMemo(maison, QStringLiteral("Clés"), QStringLiteral("sous le pot "));
        addMemo(maison, QStringLiteral("Facture"), QStringLiteral("à payer "));
        addTheme(QStringLiteral("Vide"));
        storeSetting(QStringLiteral("IndexCurrentTheme"), QStringLiteral("0"));
        storeSetting(QStringLiteral("IndexCurrentMemo"), QStringLiteral("1"));
        window = std::make_unique<frm_main>();
        window->load();
        ASSERT_TRUE(window->Visible());
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
    }

    // What the store holds for a memo, by title.
    QString stored(const QString& title) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(storePath().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT Memo FROM Memos WHERE NomMemo = ?1", -1, &statement,
                           nullptr);
        const QByteArray utf8 = title.toUtf8();
        sqlite3_bind_text(statement, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        QString value = QStringLiteral("(absent)");
        if (sqlite3_step(statement) == SQLITE_ROW)
            value =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return value;
    }

    // Runs SQL on the store from outside the program, as another program would.
    void execute(const char* sql) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(storePath().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << error;
        sqlite3_free(error);
        sqlite3_close(db);
    }

    void type(const QString& text) {
        QWidget* editor = window->txb_contenu->editor();
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(editor, &press);
        }
    }

    void focusElsewhere() { window->lst_memos->setFocus(); }

    bool modified() const { return vb::CBool(Memo::bContenuModifie); }

    std::unique_ptr<frm_main> window;
};

} // namespace

TEST_F(AutoSave, ShowingAMemoMarksItAndTheFirstLossOfFocusWritesItWithOneMoreSpace) {
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("à payer "));
    EXPECT_TRUE(modified());
    EXPECT_EQ(vb::CLng(Memo::vIdMemo), window->lst_memos->ItemData(1));

    window->txb_contenu->editor()->setFocus();
    focusElsewhere();
    EXPECT_EQ(stored(QStringLiteral("Facture")), QStringLiteral("à payer  "));
    EXPECT_FALSE(modified());
    EXPECT_EQ(window->lst_memos->ListIndex(), 1);

    // Nothing changed since: no second write.
    window->txb_contenu->editor()->setFocus();
    focusElsewhere();
    EXPECT_EQ(stored(QStringLiteral("Facture")), QStringLiteral("à payer  "));
}

TEST_F(AutoSave, TypedTextIsWrittenToTheMemoItBelongsToAndTheListKeepsItsPosition) {
    type(QStringLiteral("avant lundi"));
    EXPECT_TRUE(modified());
    focusElsewhere();
    EXPECT_EQ(stored(QStringLiteral("Facture")), QStringLiteral("à payer avant lundi "));
    EXPECT_EQ(stored(QStringLiteral("Clés")), QStringLiteral("sous le pot "));
    EXPECT_EQ(window->lst_memos->ListIndex(), 1);
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("à payer avant lundi "));
    EXPECT_FALSE(modified());
}

TEST_F(AutoSave, EmptyingTheBoxWithNoMemoSelectedClearsTheFlag) {
    window->lst_themes->setListIndex(1); // "Vide": the placeholder, no selection
    ASSERT_EQ(window->lst_memos->ListIndex(), -1);
    window->txb_contenu->setText(QStringLiteral("x"));
    window->txb_contenu->setText(QString());
    EXPECT_FALSE(modified());
}

TEST_F(AutoSave, AFailedSaveIsReportedKeepsTheTextAndIsTriedAgain) {
    execute("CREATE TRIGGER refuse BEFORE UPDATE ON Memos "
            "BEGIN SELECT RAISE(ABORT, 'disque plein'); END");
    type(QStringLiteral(" demain"));
    focusElsewhere();
    ASSERT_EQ(responder.messageBoxes().size(), 1);
    EXPECT_EQ(responder.messageBoxes()[0].buttons, vbCritical);
    EXPECT_TRUE(responder.messageBoxes()[0].prompt.contains(QStringLiteral(" : ")));
    EXPECT_TRUE(responder.messageBoxes()[0].prompt.contains(QStringLiteral("disque plein")));
    EXPECT_EQ(stored(QStringLiteral("Facture")), QStringLiteral("à payer "));
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("à payer  demain"));
    EXPECT_TRUE(modified());

    execute("DROP TRIGGER refuse");
    window->txb_contenu->editor()->setFocus();
    focusElsewhere();
    EXPECT_EQ(stored(QStringLiteral("Facture")), QStringLiteral("à payer  demain "));
    EXPECT_FALSE(modified());
}

TEST_F(AutoSave, AnIdentifierBeyondSixteenBitsIsAnOverflowAndNothingIsWritten) {
    type(QStringLiteral("!"));
    Memo::vIdMemo = qint32(40000);
    focusElsewhere();
    ASSERT_EQ(responder.messageBoxes().size(), 1);
    EXPECT_TRUE(responder.messageBoxes()[0].prompt.endsWith(
        vb::Error::runtime(vb::errOverflow).description()));
    EXPECT_EQ(stored(QStringLiteral("Facture")), QStringLiteral("à payer "));
    EXPECT_TRUE(modified());
}

TEST_F(AutoSave, UnloadWritesThePendingEditBeforeThePositions) {
    type(QStringLiteral("et vite"));
    recordSettingsWrites();
    // The box keeps the focus until the window goes, as when the session ends.
    window->unload();
    EXPECT_EQ(stored(QStringLiteral("Facture")), QStringLiteral("à payer et vite "));
    EXPECT_EQ(writes, (QStringList{"IndexCurrentTheme=0", "IndexCurrentMemo=1"}));

    // Without the focus in the box the flag alone decides: a memo just shown
    // is written too, as its next loss of focus would.
    window = std::make_unique<frm_main>();
    window->load();
    ASSERT_TRUE(modified());
    Memo::bContenuModifie = qint16(1);
    window->lst_memos->setFocus();
    window->unload();
    EXPECT_EQ(stored(QStringLiteral("Facture")), QStringLiteral("à payer et vite  "));
}

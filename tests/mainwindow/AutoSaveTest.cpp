// The memo content is written when the content box loses the focus, and the
// pending edit before the window unloads.

#include "StoreFixture.h"
#include "mainwindow/forms/Dialogs.h"
#include "mainwindow/frm_main.h"
#include "runtime/Conversions.h"
#include "runtime/Error.h"

#include <QApplication>
#include <QFile>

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
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer  "));
    EXPECT_FALSE(modified());
    EXPECT_EQ(window->lst_memos->ListIndex(), 1);

    // Nothing changed since: no second write.
    window->txb_contenu->editor()->setFocus();
    focusElsewhere();
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer  "));
}

TEST_F(AutoSave, TypedTextIsWrittenToTheMemoItBelongsToAndTheListKeepsItsPosition) {
    typeAtEnd(window->txb_contenu, QStringLiteral("avant lundi"));
    EXPECT_TRUE(modified());
    focusElsewhere();
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer avant lundi "));
    EXPECT_EQ(storedContent(QStringLiteral("Clés")), QStringLiteral("sous le pot "));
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
    RawStore::exec(storePath(), "CREATE TRIGGER refuse BEFORE UPDATE ON Memos "
                                "BEGIN SELECT RAISE(ABORT, 'disque plein'); END");
    typeAtEnd(window->txb_contenu, QStringLiteral(" demain"));
    focusElsewhere();
    ASSERT_EQ(responder.messageBoxes().size(), 1);
    EXPECT_EQ(responder.messageBoxes()[0].buttons, vbCritical);
    EXPECT_TRUE(responder.messageBoxes()[0].prompt.contains(QStringLiteral(" : ")));
    EXPECT_TRUE(responder.messageBoxes()[0].prompt.contains(QStringLiteral("disque plein")));
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer "));
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("à payer  demain"));
    EXPECT_TRUE(modified());

    RawStore::exec(storePath(), "DROP TRIGGER refuse");
    window->txb_contenu->editor()->setFocus();
    focusElsewhere();
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer  demain "));
    EXPECT_FALSE(modified());
}

TEST_F(AutoSave, AnIdentifierBeyondSixteenBitsIsAnOverflowAndNothingIsWritten) {
    typeAtEnd(window->txb_contenu, QStringLiteral("!"));
    Memo::vIdMemo = qint32(40000);
    focusElsewhere();
    ASSERT_EQ(responder.messageBoxes().size(), 1);
    EXPECT_TRUE(responder.messageBoxes()[0].prompt.endsWith(
        vb::Error::runtime(vb::errOverflow).description()));
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer "));
    EXPECT_TRUE(modified());
}

TEST_F(AutoSave, UnloadWritesThePendingEditBeforeThePositions) {
    typeAtEnd(window->txb_contenu, QStringLiteral("et vite"));
    recordSettingsWrites();
    // The box keeps the focus until the window goes, as when the session ends.
    window->unload();
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer et vite "));
    EXPECT_EQ(writes, (QStringList{"IndexCurrentTheme=0", "IndexCurrentMemo=1"}));

    // Without the focus in the box the flag alone decides: a memo just shown
    // is written too, as its next loss of focus would.
    window = std::make_unique<frm_main>();
    window->load();
    ASSERT_TRUE(modified());
    Memo::bContenuModifie = qint16(1);
    window->lst_memos->setFocus();
    window->unload();
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer et vite  "));
}

TEST_F(AutoSave, ThePendingEditIsKeptEvenWhenThePositionsCannotBeSaved) {
    // The memo shown counts as edited; the box never had the focus.
    window->lst_memos->setFocus();
    ASSERT_TRUE(modified());
    QFile::setPermissions(settingsPath(), QFileDevice::ReadOwner);
    window->closeFromOutside();
    EXPECT_EQ(storedContent(QStringLiteral("Facture")), QStringLiteral("à payer  "));
    EXPECT_FALSE(window->Loaded());
}

// Damage that the day's check finds once the window is up: the edit being
// typed is saved first, the error box says once what was found and where the
// copies are, and nothing more is written, the edits that follow staying in
// the box.

#include "data/DayCopy.h"
#include "data/StoreBackup.h"
#include "data/ado/SqliteProvider.h"
#include "forms/Dialogs.h"
#include "mainwindow/Erreur.h"
#include "mainwindow/frm_main.h"
#include "runtime/Conversions.h"
#include "support/ProgramFixture.h"

#include <QApplication>
#include <QFile>

using namespace forms;

namespace {

class StoreDamage : public ProgramFixture {
public:
    void SetUp() override {
        makeStore();
        addMemo(addTheme(QStringLiteral("Maison")), QStringLiteral("Clés"),
                QStringLiteral("sous le pot "));
        // Pages that neither the opening nor the lists read.
        addMemo(addTheme(QStringLiteral("Archives")), QStringLiteral("Ancien"),
                QString(40000, QLatin1Char('y')));
        closeStoreCleanly();
        window = startWindow(0, 0);
        ASSERT_TRUE(window->Visible());
        ASSERT_FALSE(Memo::cnxMemo->provider(QString()).checkedEveryPage());
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
    }

    // The first four bytes of the long memo's first overflow page name the
    // next page of its chain.
    void breakOverflowChain() const {
        const int page = RawStore::value(storePath(), "SELECT min(pageno) FROM dbstat WHERE name = "
                                                      "'Memos' AND pagetype = 'overflow'")
                             .toInt();
        const int size = RawStore::value(storePath(), "PRAGMA page_size").toInt();
        ASSERT_GT(page, 1);
        QFile file(storePath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(qint64(page - 1) * size);
        file.write(QByteArray(4, '\xff'));
    }

    QStringList errorBoxes() const {
        QStringList prompts;
        for (const auto& box : responder.messageBoxes())
            if (box.buttons == vbCritical)
                prompts << box.prompt;
        return prompts;
    }

    std::unique_ptr<frm_main> window;
};

} // namespace

TEST_F(StoreDamage, TheDaysCheckKeepsThePendingEditThenStopsTheWritesAndSaysSoOnce) {
    breakOverflowChain();
    typeAtEnd(window->txb_contenu, QStringLiteral(" et mardi"));
    ASSERT_TRUE(vb::CBool(Memo::bContenuModifie));

    // As the program's start hands it over.
    testing::internal::CaptureStderr();
    {
        DayCopy copy(StoreBackup(), *Memo::cnxMemo, QDate(2024, 3, 5),
                     {[this] { window->savePendingEdit(); },
                      [](const QString& notice) { AfficheErreur(notice); }});
        copy.wait();
        EXPECT_TRUE(copy.checkedStore());
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(errorBoxes().isEmpty());
    QApplication::processEvents();

    const QString notice = DayCopy::notice(QStringLiteral("Memo.mdb"), StoreBackup().folder());
    EXPECT_EQ(errorBoxes(), QStringList{notice});
    EXPECT_EQ(storedContent(QStringLiteral("Clés")), QStringLiteral("sous le pot  et mardi "));
    EXPECT_FALSE(vb::CBool(Memo::bContenuModifie));

    typeAtEnd(window->txb_contenu, QStringLiteral(" et jeudi"));
    const QString typed = window->txb_contenu->Text();
    window->lst_memos->setFocus();
    EXPECT_EQ(errorBoxes(),
              (QStringList{notice, QStringLiteral("ADODB.Command : La base de mémos « Memo.mdb » "
                                                  "est endommagée : plus rien n'y est écrit, pour "
                                                  "ne pas l'abîmer davantage.")}));
    EXPECT_EQ(storedContent(QStringLiteral("Clés")), QStringLiteral("sous le pot  et mardi "));
    EXPECT_EQ(window->txb_contenu->Text(), typed);
    EXPECT_TRUE(vb::CBool(Memo::bContenuModifie));
    QApplication::processEvents();
    EXPECT_EQ(errorBoxes().count(notice), 1);
}

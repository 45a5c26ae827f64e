#include "StoreFixture.h"
#include "mainwindow/frm_main.h"
#include "runtime/Error.h"

#include <QFile>
#include <QTest>
#include <sqlite3.h>

using namespace forms;

namespace {

const QString welcomeTitle = QStringLiteral("Bienvenue dans le Tarvelle !");

class StartUp : public StoreFixture {
public:
    void SetUp() override { makeStore(); }

    // A theme "Maison" with two memos and a theme "Travail" with three.
    void fillStore() {
        const qint32 maison = addTheme(QStringLiteral("Maison"));
        const qint32 travail = addTheme(QStringLiteral("Travail"));
        addMemo(maison, QStringLiteral("Clés"), QStringLiteral("sous le pot "));
        addMemo(maison, QStringLiteral("Facture"), QStringLiteral("à payer "));
        addMemo(travail, QStringLiteral("Réunion"), QStringLiteral("lundi "));
        addMemo(travail, QStringLiteral("Badge"), QStringLiteral("à renouveler "));
        addMemo(travail, QStringLiteral("Congés"), QStringLiteral("en août "));
    }

    void start() {
        recordSettingsWrites();
        window = std::make_unique<frm_main>();
        window->load();
    }

    QList<RecordingResponder::Request> greetings() const {
        QList<RecordingResponder::Request> found;
        for (const auto& box : responder.messageBoxes()) {
            if (box.title == welcomeTitle)
                found << box;
        }
        return found;
    }

    std::unique_ptr<frm_main> window;
};

} // namespace

TEST_F(StartUp, TheVeryFirstStartGreetsAndInitialisesTheSettings) {
    start();
    EXPECT_EQ(writes, (QStringList{"FirstLaunch=0", "FirstLaunch=0", "IndexCurrentTheme=-1",
                                   "IndexCurrentMemo=-1"}));
    ASSERT_EQ(responder.requests.size(), 1);
    const RecordingResponder::Request& greeting = responder.requests[0];
    EXPECT_EQ(greeting.title, welcomeTitle);
    EXPECT_EQ(greeting.buttons, 64);
    EXPECT_EQ(
        greeting.prompt,
        QStringLiteral(
            "Bienvenue dans le Tarvelle.\n\n\rCet utilitaire simple à utiliser vous permet "
            "d'enregistrer rapidement des mémos. Créez des thèmes pour classer vos mémos, et "
            "c'est parti...\n\n\rUn simple clic sur l'icône dans la barre des tâhces affiche ou "
            "masque la fenêtre. Choisissez le thème, écrivez, c'est fini !\n\rLe contenu de "
            "votre mémo doit changer ? Sélectionnez-le dans la liste, modifiez, et le tour est "
            "joué ! Pas de longues procédures d'enregistrement. Modifiez, et tout s'enregistre "
            "automatiquement.\n\n\rNe perdez plus vos idées ni votre temps : le Tarvelle "
            "réagira aussi vite que votre esprit et vous garantira de ne plus rien oublier... "
            "Sauf si vous l'oubliez lui ;)\n\n\rBons mémos !"));
    EXPECT_EQ(window->lst_themes->List(0), QStringLiteral("(Il n'y a aucun thème pour l'instant)"));
    EXPECT_TRUE(window->Visible());
    EXPECT_EQ(storedSetting(QStringLiteral("FirstLaunch")), QStringLiteral("0"));
}

TEST_F(StartUp, TheGreetingIsWaitedForBeforeThePositionsAreRead) {
    fillStore();
    storeSetting(QStringLiteral("FirstLaunch"), QStringLiteral("1"));
    storeSetting(QStringLiteral("IndexCurrentTheme"), QStringLiteral("1"));
    storeSetting(QStringLiteral("IndexCurrentMemo"), QStringLiteral("2"));
    bool listsEmptyDuringGreeting = false;
    // The greeting's answer comes while the load handler waits in it.
    struct Watch : RecordingResponder {
        std::function<void()> onBox;
        int messageBox(const QString& p, int b, const QString& t) override {
            onBox();
            return RecordingResponder::messageBox(p, b, t);
        }
    };
    Watch watch;
    watch.onBox = [&] {
        listsEmptyDuringGreeting = window && window->lst_themes->ListCount() == 0;
    };
    recordSettingsWrites();
    window = std::make_unique<frm_main>();
    window->load();
    EXPECT_TRUE(listsEmptyDuringGreeting);
    EXPECT_EQ(writes, QStringList{"FirstLaunch=0"});
    EXPECT_EQ(window->lst_themes->ListIndex(), 1);
}

TEST_F(StartUp, FirstLaunchValues) {
    struct Case {
        const char* stored;
        bool greeting;
    };
    for (const Case c : {Case{"0", false}, Case{"1", true}, Case{"2", true}, Case{"-1", true},
                         Case{" 0 ", false}, Case{"Faux", false}, Case{"Vrai", true}}) {
        SCOPED_TRACE(c.stored);
        TempFolder settings;
        registerTrayControl();
        forms::Settings::setWriteListener(nullptr);
        responder.requests.clear();
        writes.clear();
        storeSetting(QStringLiteral("FirstLaunch"), QString::fromLatin1(c.stored));
        storeSetting(QStringLiteral("IndexCurrentTheme"), QStringLiteral("-1"));
        storeSetting(QStringLiteral("IndexCurrentMemo"), QStringLiteral("-1"));
        start();
        EXPECT_EQ(greetings().size(), c.greeting ? 1 : 0);
        EXPECT_EQ(writes, c.greeting ? QStringList{"FirstLaunch=0"} : QStringList());
        EXPECT_EQ(responder.requests.size(), c.greeting ? 1 : 0);
        EXPECT_TRUE(window->Visible());
        window.reset();
    }
}

TEST_F(StartUp, FirstLaunchAsLettersStopsTheStartInTheErrorBox) {
    fillStore();
    storeSetting(QStringLiteral("FirstLaunch"), QStringLiteral("oui"));
    storeSetting(QStringLiteral("IndexCurrentTheme"), QStringLiteral("1"));
    start();
    ASSERT_EQ(responder.requests.size(), 1);
    EXPECT_EQ(responder.requests[0].prompt, vb::App::EXEName() + QStringLiteral(" : ") +
                                                vb::Error::runtimeDescription(vb::errTypeMismatch));
    EXPECT_EQ(responder.requests[0].buttons, 16);
    EXPECT_EQ(responder.requests[0].title, vb::App::EXEName());
    EXPECT_TRUE(writes.isEmpty()) << "positions neither read nor reset";
    EXPECT_EQ(window->lst_themes->ListCount(), 0);
    EXPECT_FALSE(window->lst_themes->isEnabled());
    EXPECT_FALSE(window->Visible());
    EXPECT_EQ(storedSetting(QStringLiteral("IndexCurrentMemo")), QString());
}

TEST_F(StartUp, OnePositionAbsentResetsBoth) {
    fillStore();
    storeSetting(QStringLiteral("FirstLaunch"), QStringLiteral("0"));
    storeSetting(QStringLiteral("IndexCurrentTheme"), QStringLiteral("1"));
    start();
    EXPECT_EQ(writes, (QStringList{"IndexCurrentTheme=-1", "IndexCurrentMemo=-1"}));
    EXPECT_EQ(window->lst_themes->ListIndex(), -1);
    EXPECT_EQ(Memo::vIndexTheme, vb::Variant(qint16(-1)));
    EXPECT_EQ(Memo::vIndexMemo, vb::Variant(qint16(-1)));
    // The memo refresh asked for has no theme to read.
    ASSERT_EQ(responder.requests.size(), 1);
    EXPECT_EQ(responder.requests[0].buttons, 16);
    EXPECT_TRUE(window->Visible());
}

TEST_F(StartUp, RememberedPositionsAreRestoredAndSavedAgain) {
    fillStore();
    storeSetting(QStringLiteral("FirstLaunch"), QStringLiteral("0"));
    storeSetting(QStringLiteral("IndexCurrentTheme"), QStringLiteral("1"));
    storeSetting(QStringLiteral("IndexCurrentMemo"), QStringLiteral("2"));
    start();
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_TRUE(responder.requests.isEmpty());
    EXPECT_EQ(Memo::vIndexTheme, vb::Variant(QStringLiteral("1")));
    EXPECT_EQ(window->lst_themes->ListIndex(), 1);
    EXPECT_EQ(window->lst_memos->ListCount(), 3);
    EXPECT_EQ(window->lst_memos->ListIndex(), 2);
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("en août "));

    window->lst_memos->setListIndex(1);
    window->close();
    EXPECT_EQ(writes, (QStringList{"IndexCurrentTheme=1", "IndexCurrentMemo=1"}));
    EXPECT_FALSE(window->Loaded());
}

TEST_F(StartUp, UnloadingWithNothingSelectedSavesMinusOne) {
    fillStore();
    storeSetting(QStringLiteral("FirstLaunch"), QStringLiteral("0"));
    storeSetting(QStringLiteral("IndexCurrentTheme"), QStringLiteral("-1"));
    storeSetting(QStringLiteral("IndexCurrentMemo"), QStringLiteral("-1"));
    start();
    responder.requests.clear();
    storeSetting(QStringLiteral("IndexCurrentTheme"), QStringLiteral("5"));
    writes.clear();
    window->close();
    EXPECT_EQ(writes, (QStringList{"IndexCurrentTheme=-1", "IndexCurrentMemo=-1"}));
    EXPECT_EQ(storedSetting(QStringLiteral("IndexCurrentTheme")), QStringLiteral("-1"));
}

TEST_F(StartUp, AStoreThatCannotBeOpenedIsReportedAndNothingIsWritten) {
    struct Case {
        const char* name;
        std::function<void(StartUp&)> prepare;
    };
    const Case cases[] = {
        {"missing", [](StartUp& t) { QFile::remove(t.storePath()); }},
        {"not a store",
         [](StartUp& t) {
             QFile::remove(t.storePath());
             t.folder.write(QStringLiteral("programme/Memo.mdb"), "Ceci n'est pas une base.\n");
         }},
        {"another database",
         [](StartUp& t) {
             QFile::remove(t.storePath());
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(QFile::encodeName(t.storePath()).constData(), &db), SQLITE_OK);
             sqlite3_exec(db, "CREATE TABLE Carnet (Nom TEXT); INSERT INTO Carnet VALUES ('x')",
                          nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder settings;
        responder.requests.clear();
        writes.clear();
        c.prepare(*this);
        const bool existed = QFile::exists(storePath());
        const QByteArray before = TempFolder::read(storePath());
        start();
        ASSERT_EQ(responder.requests.size(), 1);
        const RecordingResponder::Request& box = responder.requests[0];
        EXPECT_EQ(box.buttons, 16);
        EXPECT_EQ(box.title, vb::App::EXEName());
        EXPECT_TRUE(box.prompt.contains(QStringLiteral(" : "))) << box.prompt.toStdString();
        EXPECT_GT(box.prompt.indexOf(QStringLiteral(" : ")), 0) << "a source comes first";
        EXPECT_TRUE(writes.isEmpty());
        EXPECT_FALSE(QFile::exists(settingsPath()));
        EXPECT_EQ(QFile::exists(storePath()), existed);
        EXPECT_EQ(TempFolder::read(storePath()), before);
        EXPECT_FALSE(window->Visible());
        EXPECT_FALSE(window->lst_themes->isEnabled());
        window.reset();
    }
}

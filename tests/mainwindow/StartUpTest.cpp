/*
 * Runs the main window's start and end against prepared stores and settings files, with message
 * boxes recorded instead of shown. Each test puts a store and settings in place, calls start(),
 * then compares the recorded boxes, the settings writes in order, the list positions and often the
 * bytes on disk. Settings have to be stored before start(), because the load handler reads them
 * and the recording of writes is switched on there. The loops give each case a settings folder of
 * its own and destroy the window at the end, so that no case sees what the one before it left.
 */
#include "mainwindow/frm_main.h"
#include "runtime/Error.h"
#include "runtime/SystemCalls.h"
#include "support/ProgramFixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <cerrno>

using namespace forms;

namespace {

// This title is all that tells the greeting from an error box: greetings() keeps the boxes that
// carry it, and HostileSettingsFiles counts those without it as errors.
const QString welcomeTitle = QStringLiteral("Bienvenue dans le Tarvelle !");

class StartUp : public ProgramFixture {
public:
    // Every test begins with a store; those about an unusable store delete or replace the file
    // themselves.
    void SetUp() override { makeStore(); }

    // A theme "Maison" with two memos and a theme "Travail" with three.
    void fillStore() {
        // The order of the additions fixes the list positions the tests use: Maison is 0, Travail
        // is 1, and memo 2 of Travail is "Congés". The blanks that end the texts count, since "en
        // août " is expected back unchanged in the text box.
        const qint32 maison = addTheme(QStringLiteral("Maison"));
        const qint32 travail = addTheme(QStringLiteral("Travail"));
        addMemo(maison, QStringLiteral("Clés"), QStringLiteral("sous le pot "));
        addMemo(maison, QStringLiteral("Facture"), QStringLiteral("à payer "));
        addMemo(travail, QStringLiteral("Réunion"), QStringLiteral("lundi "));
        addMemo(travail, QStringLiteral("Badge"), QStringLiteral("à renouveler "));
        addMemo(travail, QStringLiteral("Congés"), QStringLiteral("en août "));
    }

    // The recording starts before the window is built, so writes made by the constructor would be
    // seen too. The assignment builds the new window before it destroys an old one; a test that
    // starts twice resets the pointer first so that two windows never exist together.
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

    // Held here and not in start(), so that code running during load() can already reach the
    // window. As a member of the derived class it is destroyed before the base fixture's responder
    // and folder.
    std::unique_ptr<frm_main> window;
};

} // namespace

TEST_F(StartUp, TheVeryFirstStartGreetsAndInitialisesTheSettings) {
    start();
    // With no settings at all FirstLaunch=0 is written twice, against once when the key holds 1 as
    // in the next test, so one of the writes comes from the key being absent. Both positions
    // follow as -1, for the same reason.
    EXPECT_EQ(writes, (QStringList{"FirstLaunch=0", "FirstLaunch=0", "IndexCurrentTheme=-1",
                                   "IndexCurrentMemo=-1"}));
    ASSERT_EQ(responder.requests.size(), 1);
    const RecordingResponder::Request& greeting = responder.requests[0];
    EXPECT_EQ(greeting.title, welcomeTitle);
    EXPECT_EQ(greeting.buttons, 64);
    // The whole text is compared, the \n\r pairs included, so a change to the window's greeting
    // has to be repeated here.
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
    // A store without themes shows this sentence as a row of the list, which is why row 0 can be
    // read although there is no theme.
    EXPECT_EQ(window->lst_themes->List(0), QStringLiteral("(Il n'y a aucun thème pour l'instant)"));
    EXPECT_TRUE(window->Visible());
    EXPECT_EQ(storedSetting(QStringLiteral("FirstLaunch")), QStringLiteral("0"));
}

TEST_F(StartUp, TheGreetingIsWaitedForBeforeThePositionsAreRead) {
    fillStore();
    storeSetting(QStringLiteral("FirstLaunch"), QStringLiteral("1"));
    storeSetting(QStringLiteral("IndexCurrentTheme"), QStringLiteral("1"));
    storeSetting(QStringLiteral("IndexCurrentMemo"), QStringLiteral("2"));
    // Starts as false, so the test also fails if the greeting never comes and onBox is never
    // called.
    bool listsEmptyDuringGreeting = false;
    // The greeting's answer comes while the load handler waits in it.
    struct Watch : RecordingResponder {
        std::function<void()> onBox;
        int messageBox(const QString& p, int b, const QString& t) override {
            // The probe runs before the box is recorded and answered, while the caller is still
            // waiting for its result.
            onBox();
            return RecordingResponder::messageBox(p, b, t);
        }
    };
    Watch watch;
    watch.onBox = [&] {
        // load() is called after the pointer is set. A box raised by the constructor would find it
        // null and leave the flag false, instead of reading a list through a null pointer.
        listsEmptyDuringGreeting = window && window->lst_themes->ListCount() == 0;
    };
    recordSettingsWrites();
    window = std::make_unique<frm_main>();
    window->load();
    EXPECT_TRUE(listsEmptyDuringGreeting);
    // The stored positions 1 and 2 are used as they are, so the greeting's own write is the only
    // one. Together with the selected theme below, this shows that the load went on after the
    // answer.
    EXPECT_EQ(writes, QStringList{"FirstLaunch=0"});
    EXPECT_EQ(window->lst_themes->ListIndex(), 1);
}

// The value is taken as a truth value and not compared with "1": 2 and -1 greet as 1 does, the
// blanks around 0 do not matter, and the French words count. A start that does not greet writes
// nothing.
TEST_F(StartUp, FirstLaunchValues) {
    struct Case {
        const char* stored;
        bool greeting;
    };
    for (const Case c : {Case{"0", false}, Case{"1", true}, Case{"2", true}, Case{"-1", true},
                         Case{" 0 ", false}, Case{"Faux", false}, Case{"Vrai", true}}) {
        SCOPED_TRACE(c.stored);
        // Has to come before the storeSetting calls of the case, which write to the settings file
        // of the folder in force. It goes away at the end of the iteration, and the file with it.
        TempFolder settings;
        registerTrayControl();
        // The previous start() left the listener installed. Without this line the three
        // storeSetting calls below would land in writes, which is cleared before them.
        forms::Settings::setWriteListener(nullptr);
        responder.requests.clear();
        writes.clear();
        storeSetting(QStringLiteral("FirstLaunch"), QString::fromLatin1(c.stored));
        // Both positions are stored because absent ones would be reset and add two entries to
        // writes; this way only FirstLaunch can appear there.
        storeSetting(QStringLiteral("IndexCurrentTheme"), QStringLiteral("-1"));
        storeSetting(QStringLiteral("IndexCurrentMemo"), QStringLiteral("-1"));
        start();
        EXPECT_EQ(greetings().size(), c.greeting ? 1 : 0);
        EXPECT_EQ(writes, c.greeting ? QStringList{"FirstLaunch=0"} : QStringList());
        // The total is checked besides the greetings, so an error box next to the greeting, or in
        // its place, would fail the case.
        EXPECT_EQ(responder.requests.size(), c.greeting ? 1 : 0);
        EXPECT_TRUE(window->Visible());
        // Destroys the window while its settings folder still exists, and before the next start()
        // builds another.
        window.reset();
    }
}

TEST_F(StartUp, FirstLaunchAsLettersStopsTheStartInTheErrorBox) {
    fillStore();
    storeSetting(QStringLiteral("FirstLaunch"), QStringLiteral("oui"));
    // IndexCurrentMemo is left out on purpose. Had the start gone as far as the positions, the
    // missing one would have made it write -1 for both, so the empty value and the unchanged bytes
    // below prove that it stopped earlier.
    storeSetting(QStringLiteral("IndexCurrentTheme"), QStringLiteral("1"));
    const QByteArray before = TempFolder::read(settingsPath());
    start();
    ASSERT_EQ(responder.requests.size(), 1);
    // The conversion's own text first, then which setting of which file.
    EXPECT_EQ(responder.requests[0].prompt,
              vb::App::EXEName() + QStringLiteral(" : ") +
                  vb::Error::runtimeDescription(vb::errTypeMismatch) +
                  QStringLiteral(" (réglage « FirstLaunch » du fichier « ") + settingsPath() +
                  QStringLiteral(" »)"));
    EXPECT_EQ(responder.requests[0].buttons, 16);
    EXPECT_EQ(responder.requests[0].title, vb::App::EXEName());
    EXPECT_TRUE(writes.isEmpty()) << "positions neither read nor reset";
    EXPECT_EQ(window->lst_themes->ListCount(), 0);
    EXPECT_FALSE(window->lst_themes->isEnabled());
    EXPECT_FALSE(window->Visible());
    EXPECT_EQ(storedSetting(QStringLiteral("IndexCurrentMemo")), QString());
    EXPECT_EQ(TempFolder::read(settingsPath()), before);
}

TEST_F(StartUp, OnePositionAbsentResetsBoth) {
    fillStore();
    storeSetting(QStringLiteral("FirstLaunch"), QStringLiteral("0"));
    // Theme 1 exists in this store and could be selected, yet it is given up because the memo's
    // position is missing: the two are kept or reset as a pair.
    storeSetting(QStringLiteral("IndexCurrentTheme"), QStringLiteral("1"));
    start();
    EXPECT_EQ(writes, (QStringList{"IndexCurrentTheme=-1", "IndexCurrentMemo=-1"}));
    EXPECT_EQ(window->lst_themes->ListIndex(), -1);
    // After a reset the shared positions are expected as 16-bit numbers, whereas a position taken
    // from the file is expected as text, as with "1" in
    // RememberedPositionsAreRestoredAndSavedAgain.
    EXPECT_EQ(Memo::vIndexTheme, vb::Variant(qint16(-1)));
    EXPECT_EQ(Memo::vIndexMemo, vb::Variant(qint16(-1)));
    // No theme selected: the memo refresh asked for has nothing to list.
    EXPECT_TRUE(responder.requests.isEmpty());
    EXPECT_EQ(window->lst_memos->ListCount(), 0);
    EXPECT_TRUE(window->Visible());
}

// What a start that stopped at a remembered position leaves behind (both
// positions saved as -1 by its close) starts the next time without a word,
// and the user's choice is kept from there on.
TEST_F(StartUp, AStartThatStoppedAtAStalePositionStartsCleanlyTheNextTime) {
    fillStore();
    storeSetting(QStringLiteral("FirstLaunch"), QStringLiteral("0"));
    // The store has two themes, at positions 0 and 1, so 5 is beyond the list.
    storeSetting(QStringLiteral("IndexCurrentTheme"), QStringLiteral("5"));
    storeSetting(QStringLiteral("IndexCurrentMemo"), QStringLiteral("0"));
    start();
    ASSERT_FALSE(window->Visible());
    ASSERT_EQ(responder.requests.size(), 1);
    EXPECT_TRUE(responder.requests[0].prompt.contains(QStringLiteral("« IndexCurrentTheme »")));
    // The positions count as read even though the theme's could not be used. They stay unread when
    // the settings file itself cannot be read, as in the test with a folder in its place.
    ASSERT_TRUE(window->PositionsRead());
    window->closeFromOutside();
    // The close saves what the window has selected, which is nothing, so the stale 5 gives way to
    // -1 and cannot stop the next start.
    EXPECT_EQ(storedSetting(QStringLiteral("IndexCurrentTheme")), QStringLiteral("-1"));
    EXPECT_EQ(storedSetting(QStringLiteral("IndexCurrentMemo")), QStringLiteral("-1"));
    window.reset();

    // The first run starts from what the stopped start saved, the second from what a normal close
    // saved; both have to behave the same.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        responder.requests.clear();
        writes.clear();
        start();
        EXPECT_TRUE(responder.requests.isEmpty())
            << responder.requests.value(0).prompt.toStdString();
        EXPECT_TRUE(writes.isEmpty());
        EXPECT_TRUE(window->Visible());
        EXPECT_EQ(window->lst_themes->ListCount(), 2);
        EXPECT_EQ(window->lst_themes->ListIndex(), -1);
        EXPECT_EQ(window->lst_memos->ListCount(), 0);
        window->close();
        // Both positions are recorded although the file already holds -1 for them.
        EXPECT_EQ(writes, (QStringList{"IndexCurrentTheme=-1", "IndexCurrentMemo=-1"}));
        window.reset();
    }

    start();
    // Selecting a theme fills the memo list, so the theme has to be set before the memo. The close
    // then saves 1 and 2, and the start after it has to come back to them.
    window->lst_themes->setListIndex(1);
    EXPECT_EQ(window->lst_memos->ListCount(), 3);
    window->lst_memos->setListIndex(2);
    EXPECT_EQ(window->txb_contenu->Text(), QStringLiteral("en août "));
    window->close();
    window.reset();
    responder.requests.clear();
    start();
    EXPECT_TRUE(responder.requests.isEmpty());
    EXPECT_EQ(window->lst_themes->ListIndex(), 1);
    EXPECT_EQ(window->lst_memos->ListIndex(), 2);
}

// The remembered positions against the stores they may meet. A position that
// is used and cannot be is reported with its setting and file; -1, which the
// program saves itself when nothing is selected, never is; a position that
// is not used (no theme to select, no memo in the selected theme) says
// nothing. The theme list's position decides whether the window is shown.
TEST_F(StartUp, RememberedPositionsAgainstTheStore) {
    const QString box = vb::App::EXEName() + QStringLiteral(" : ");
    const auto valueBox = [&](qint32 number, const char* key) {
        // Both markers are filled by a single arg() call, so a percent sign in the path is not
        // taken for a marker.
        return box + vb::Error::runtimeDescription(number) +
               QStringLiteral(" (réglage « %1 » du fichier « %2 »)")
                   .arg(QString::fromLatin1(key), settingsPath());
    };
    struct Expected {
        // The setting named in the error box; none for no box.
        const char* named;
        // For the theme and the memo alike, -1 means that nothing is selected after the start.
        int theme;
        int memo;
    };
    struct Case {
        const char* theme;
        const char* memo;
        // In an empty store, a store with one theme without memos, and that
        // theme followed by "Maison" (2 memos) and "Travail" (3 memos).
        Expected shapes[3];
    };
    const Expected none{nullptr, -1, -1};
    const Expected badTheme{"IndexCurrentTheme", -1, -1};
    // Take theme 2 with memo -2. The empty store has nothing to select, so no box appears. With
    // one theme, 2 is beyond the list and the theme is reported. With three, 2 selects Travail and
    // then -2 is reported for the memo. In the row with memo 4, theme 0 is "Vide" in both filled
    // stores and has no memos, so the 4 is not used. "trois" is not even converted while no theme
    // is selected.
    const Case cases[] = {
        {"-1", "-1", {none, none, none}},
        {"-1", "2", {none, none, none}},
        {"-1", "trois", {none, none, none}},
        {"0", "-1", {none, {nullptr, 0, -1}, {nullptr, 0, -1}}},
        {"0", "4", {none, {nullptr, 0, -1}, {nullptr, 0, -1}}},
        {"1", "-1", {none, badTheme, {nullptr, 1, -1}}},
        {"1", "1", {none, badTheme, {nullptr, 1, 1}}},
        {"1", "2", {none, badTheme, {"IndexCurrentMemo", 1, -1}}},
        {"2", "-2", {none, badTheme, {"IndexCurrentMemo", 2, -1}}},
        {"-2", "0", {none, badTheme, badTheme}},
    };
    // Each step adds to the store the earlier ones left: first nothing, then "Vide" at position 0,
    // then Maison at 1 and Travail at 2. They work only in this order and once each.
    const std::function<void()> grow[] = {
        [] {},
        [this] { addTheme(QStringLiteral("Vide")); },
        [this] {
            const qint32 maison = addTheme(QStringLiteral("Maison"));
            const qint32 travail = addTheme(QStringLiteral("Travail"));
            addMemo(maison, QStringLiteral("Clés"), QStringLiteral("sous le pot "));
            addMemo(maison, QStringLiteral("Facture"), QStringLiteral("à payer "));
            addMemo(travail, QStringLiteral("Réunion"), QStringLiteral("lundi "));
            addMemo(travail, QStringLiteral("Badge"), QStringLiteral("à renouveler "));
            addMemo(travail, QStringLiteral("Congés"), QStringLiteral("en août "));
        },
    };
    // The shape has to be the outer loop, since the store only grows and cannot go back to a
    // smaller shape for the next case.
    for (int shape = 0; shape < 3; ++shape) {
        grow[shape]();
        for (const Case& c : cases) {
            const Expected& expected = c.shapes[shape];
            SCOPED_TRACE(std::string("store ") + std::to_string(shape) + ", theme " + c.theme +
                         ", memo " + c.memo);
            // Replaces only the settings; the store lives in the fixture's folder and keeps its
            // shape from case to case.
            TempFolder settings;
            registerTrayControl();
            forms::Settings::setWriteListener(nullptr);
            responder.requests.clear();
            writes.clear();
            storeSetting(QStringLiteral("FirstLaunch"), QStringLiteral("0"));
            storeSetting(QStringLiteral("IndexCurrentTheme"), QString::fromLatin1(c.theme));
            storeSetting(QStringLiteral("IndexCurrentMemo"), QString::fromLatin1(c.memo));
            start();
            QStringList boxes;
            for (const auto& request : responder.messageBoxes())
                boxes << request.prompt;
            // Without a setting to name the wanted text is empty, which equals the joined prompts
            // only when no box was shown.
            const QString wanted =
                expected.named ? valueBox(vb::errInvalidPropertyValue, expected.named) : QString();
            EXPECT_EQ(boxes.join(QLatin1Char('\n')).toStdString(), wanted.toStdString());
            // An unusable theme position keeps the window hidden, while an unusable memo position
            // is reported and the window appears with the theme selected.
            const bool stopped = expected.named && QLatin1String(expected.named) ==
                                                       QLatin1String("IndexCurrentTheme");
            EXPECT_EQ(window->Visible(), !stopped);
            EXPECT_EQ(window->lst_themes->ListIndex(), expected.theme);
            EXPECT_EQ(window->lst_memos->ListIndex(), expected.memo);
            // Even a position that was reported stays in the file at this point; it is replaced
            // when the window closes, not by the start.
            EXPECT_TRUE(writes.isEmpty());
            window.reset();
        }
    }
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

    // Only the memo changes, from 2 to 1, yet the close saves both positions, theme first.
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
    // The file is changed behind the running window to show that the close saves the window's own
    // selection and does not keep what the file says.
    storeSetting(QStringLiteral("IndexCurrentTheme"), QStringLiteral("5"));
    // The listener is still installed from start(), so the storeSetting call above has to be
    // cleared away before the close is watched.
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
    // Each preparation first removes the file, so a case does not build on the one before it. The
    // last one makes a database that opens but holds a table of its own instead of the program's.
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
             RawStore::exec(t.storePath(),
                            "CREATE TABLE Carnet (Nom TEXT); INSERT INTO Carnet VALUES ('x')");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty settings folder would normally lead to a greeting and four writes. The single
        // box and the empty writes below therefore show that the store is opened before the
        // settings are touched.
        TempFolder settings;
        responder.requests.clear();
        writes.clear();
        c.prepare(*this);
        // False for the missing store, where the start must not create a file in its place.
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

namespace {

// The bytes of a literal, zero bytes included.
template <qsizetype size> QByteArray bytes(const char (&text)[size]) {
    // The size comes from the array, less the zero that ends the literal. Going by a terminator
    // would cut junk down to nothing, because it begins with a zero byte.
    return QByteArray(text, size - 1);
}

// Hidden and system entries are listed too, so that a temporary or backup file left beside the
// settings would show up.
QStringList settingsFolderListing(const QString& settingsPath) {
    return QDir(QFileInfo(settingsPath).absolutePath())
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

// Settings files as a user, another program or a damaged disk may leave them.
// A value that cannot be used is reported with the setting's name and its
// file after the usual text; a file that cannot be read, in the error box
// too; a file that is still usable starts the program without a message and
// keeps all it holds. Nothing is created, and nothing changed but the keys
// that the start itself writes.
TEST_F(StartUp, HostileSettingsFiles) {
    fillStore();
    const QString box = vb::App::EXEName() + QStringLiteral(" : ");
    // {P} stands in for the settings path, which changes with the folder of each case; it is
    // filled in where the prompts are compared.
    const auto valueBox = [&](qint32 number, const char* key) {
        return box + vb::Error::runtimeDescription(number) +
               QStringLiteral(" (réglage « %1 » du fichier « {P} »)").arg(QString::fromLatin1(key));
    };
    const QByteArray junk = bytes("\0\0\x01\x02\xFF\xFE==[]\n") + QByteArray(5000, '\0') + "\n";
    // The junk has no section the program knows, so the start counts as a first launch and a whole
    // section is added after the untouched bytes. FirstLaunch appears once here, however often it
    // is written.
    const QByteArray firstLaunchAdded =
        "\n[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme=-1\nIndexCurrentMemo=-1\n";
    // Has to start without a greeting, so "0 ; vu" must be read as 0 with the comment left out.
    // The line without a key, the foreign section and the bytes that are not UTF-8 must all still
    // be there afterwards.
    const QByteArray usable =
        bytes("; écrit à la main\n[ApplicationSettings]\nsans cl\xE9\nFirstLaunch = 0 ; vu\n"
              "IndexCurrentTheme=1\nIndexCurrentMemo=2\n[Autre]\nNom=\xFF\xFE\n");
    // FirstLaunch stays 0, so neither a greeting nor its write can mix with the errors of the
    // positions.
    const auto positions = [](const char* theme, const char* memo) {
        return QByteArray("[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme=") + theme +
               "\nIndexCurrentMemo=" + memo + "\n";
    };
    struct Case {
        const char* name;
        QByteArray file;
        QStringList boxes;
        bool greeting;
        bool presented;
        // What the file holds afterwards; unchanged when absent.
        std::optional<QByteArray> after;
    };
    // The same key fails in three ways: "deux" is no number and gives a type mismatch, 40000 is
    // above the 16-bit limit of 32767 and overflows, and 2 converts but the list has only 0 and 1,
    // so the property value is invalid. Theme errors leave the window hidden, memo errors do not.
    // The huge file is twice the limit, 2 × 1048576 = 2097152 bytes, and is refused by its size.
    const Case cases[] = {
        {"FirstLaunch as letters",
         "[ApplicationSettings]\nFirstLaunch=oui\nIndexCurrentTheme=1\nIndexCurrentMemo=2\n",
         {valueBox(vb::errTypeMismatch, "FirstLaunch")},
         false,
         false,
         {}},
        {"IndexCurrentTheme as letters",
         positions("deux", "0"),
         {valueBox(vb::errTypeMismatch, "IndexCurrentTheme")},
         false,
         false,
         {}},
        {"IndexCurrentTheme beyond 16 bits",
         positions("40000", "0"),
         {valueBox(vb::errOverflow, "IndexCurrentTheme")},
         false,
         false,
         {}},
        {"IndexCurrentTheme beyond the list",
         positions("2", "0"),
         {valueBox(vb::errInvalidPropertyValue, "IndexCurrentTheme")},
         false,
         false,
         {}},
        {"IndexCurrentMemo as letters",
         positions("1", "trois"),
         {valueBox(vb::errTypeMismatch, "IndexCurrentMemo")},
         false,
         true,
         {}},
        {"IndexCurrentMemo beyond 16 bits",
         positions("1", "-40000"),
         {valueBox(vb::errOverflow, "IndexCurrentMemo")},
         false,
         true,
         {}},
        {"IndexCurrentMemo beyond the list",
         positions("1", "3"),
         {valueBox(vb::errInvalidPropertyValue, "IndexCurrentMemo")},
         false,
         true,
         {}},
        {"a byte-order mark and CR LF breaks",
         "\xEF\xBB\xBF[ApplicationSettings]\r\nFirstLaunch=0\r\nIndexCurrentTheme=1\r\n"
         "IndexCurrentMemo=2\r\n",
         {},
         false,
         true,
         {}},
        {"comments, a line without a key, bytes that are not UTF-8", usable, {}, false, true, {}},
        {"a first launch in a file with a byte-order mark",
         "\xEF\xBB\xBF[ApplicationSettings]\r\n",
         {},
         true,
         true,
         QByteArray("\xEF\xBB\xBF[ApplicationSettings]\r\nFirstLaunch=0\r\nIndexCurrentTheme=-1\r\n"
                    "IndexCurrentMemo=-1\r\n")},
        {"junk", junk, {}, true, true, junk + firstLaunchAdded},
        {"huge",
         QByteArray(2 * Settings::largestFile, ';'),
         {box + QStringLiteral("Le fichier des réglages « {P} » n'a pas pu être lu : il est trop "
                               "grand (2097152 octets, au plus 1048576).")},
         false,
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder settings;
        registerTrayControl();
        forms::Settings::setWriteListener(nullptr);
        responder.requests.clear();
        const QString path = settings.write(QStringLiteral("config/Tarvelle/Tarvelle.ini"), c.file);
        // Makes sure that the file just written is the one the program reads; otherwise the case
        // would run against absent settings.
        ASSERT_EQ(path, settingsPath());
        start();
        QStringList errors;
        // The greeting is counted on its own, because the junk file must greet and still show no
        // error.
        for (const auto& request : responder.messageBoxes()) {
            if (request.title != welcomeTitle)
                errors << request.prompt;
        }
        EXPECT_EQ(
            errors.join(QLatin1Char('\n')).toStdString(),
            c.boxes.join(QLatin1Char('\n')).replace(QStringLiteral("{P}"), path).toStdString());
        EXPECT_EQ(greetings().size(), c.greeting ? 1 : 0);
        EXPECT_EQ(window->Visible(), c.presented);
        EXPECT_EQ(TempFolder::read(path), c.after.value_or(c.file));
        EXPECT_EQ(settingsFolderListing(path), QStringList{QStringLiteral("Tarvelle.ini")});
        window.reset();
    }
}

TEST_F(StartUp, AFolderInTheSettingsFilesPlaceStopsTheStartAndStaysAsItIs) {
    // mkpath creates a folder under the very name of the settings file, along with its parents.
    QDir().mkpath(settingsPath());
    start();
    ASSERT_EQ(responder.requests.size(), 1);
    EXPECT_EQ(responder.requests[0].prompt,
              vb::App::EXEName() + QStringLiteral(" : Le fichier des réglages « ") +
                  settingsPath() +
                  QStringLiteral(" » n'a pas pu être lu : c'est un dossier et non un fichier."));
    EXPECT_FALSE(window->Visible());
    EXPECT_FALSE(window->PositionsRead());
    EXPECT_TRUE(QFileInfo(settingsPath()).isDir());
    EXPECT_TRUE(QDir(settingsPath()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    EXPECT_EQ(settingsFolderListing(settingsPath()), QStringList{QStringLiteral("Tarvelle.ini")});
}

// A save that fails while the window unloads is shown in the error box like
// any other error, and the window ends all the same, however it is closed.
TEST_F(StartUp, AnErrorAtUnloadGoesToTheErrorBoxAndTheWindowStillEnds) {
    fillStore();
    // The fault receives the path when it is applied, because the settings folder is new for each
    // pair of fault and close.
    struct Fault {
        const char* name;
        std::function<void(const QString& path)> make;
        QString reason;
    };
    const Fault faults[] = {
        {"a read-only file",
         [](const QString& path) { QFile::setPermissions(path, QFileDevice::ReadOwner); },
         QStringLiteral("il est en lecture seule")},
        {"a full disk",
         [](const QString&) {
             // Follows the convention of write(): -1 for the failure, with the reason in errno,
             // here no space left. The table of calls is shared, so the replacement stays in force
             // until the real calls are put back.
             vb::SystemCalls::used().write = [](int, const void*, size_t) -> ssize_t {
                 errno = ENOSPC;
                 return -1;
             };
         },
         QStringLiteral("impossible d'écrire la nouvelle version (disque plein)")},
    };
    const struct {
        const char* name;
        std::function<void(frm_main&)> close;
    } closes[] = {
        {"by the window manager", [](frm_main& window) { window.close(); }},
        {"from outside (a signal, the session's end)",
         [](frm_main& window) { window.closeFromOutside(); }},
    };
    for (const Fault& fault : faults) {
        for (const auto& close : closes) {
            SCOPED_TRACE(std::string(fault.name) + ", " + close.name);
            TempFolder settings;
            registerTrayControl();
            forms::Settings::setWriteListener(nullptr);
            storeSetting(QStringLiteral("FirstLaunch"), QStringLiteral("0"));
            storeSetting(QStringLiteral("IndexCurrentTheme"), QStringLiteral("1"));
            storeSetting(QStringLiteral("IndexCurrentMemo"), QStringLiteral("2"));
            start();
            ASSERT_TRUE(window->Visible());
            // Positions other than the saved ones, which would not be written again.
            window->lst_themes->setListIndex(0);
            // Comes after the theme, whose selection fills the memo list with the memos of Maison.
            window->lst_memos->setListIndex(0);
            responder.requests.clear();
            writes.clear();
            const QByteArray before = TempFolder::read(settingsPath());
            // Connected before the close, so that the count shows the window ending exactly once
            // even though the save fails.
            QSignalSpy ended(window.get(), &forms::Form::unloaded);
            // Applied only now, so that the start runs undisturbed and the bytes kept above are
            // those from before the fault.
            fault.make(settingsPath());
            EXPECT_NO_THROW(close.close(*window));
            // Put back before the first ASSERT, which would leave the test on failure and let the
            // later ones run with a write that fails.
            vb::SystemCalls::used() = vb::SystemCalls::real();
            // Both positions have changed, yet there is one box, naming the theme: saving stops at
            // the first setting that fails, and the memo is not tried.
            ASSERT_EQ(responder.requests.size(), 1);
            EXPECT_EQ(responder.requests[0].buttons, 16);
            EXPECT_EQ(responder.requests[0].prompt.toStdString(),
                      (vb::App::EXEName() +
                       QStringLiteral(" : Le réglage « IndexCurrentTheme » n'a pas été "
                                      "enregistré dans le fichier des réglages « ") +
                       settingsPath() + QStringLiteral(" » : ") + fault.reason +
                       QStringLiteral(" ; rien n'a été modifié."))
                          .toStdString());
            EXPECT_FALSE(window->Loaded());
            EXPECT_FALSE(window->Visible());
            EXPECT_EQ(ended.count(), 1);
            // The listener hears of a setting only when its save succeeded.
            EXPECT_TRUE(writes.isEmpty());
            EXPECT_EQ(TempFolder::read(settingsPath()), before);
            EXPECT_EQ(settingsFolderListing(settingsPath()),
                      QStringList{QStringLiteral("Tarvelle.ini")});
            window.reset();
        }
    }
}

// The program ends a start that stopped after reading the positions as a close
// from outside would; when that close cannot save either, both errors are
// shown and the window ends.
TEST_F(StartUp, AStaleThemeWithSettingsThatCannotBeSavedShowsBothErrorsAndEnds) {
    fillStore();
    storeSetting(QStringLiteral("FirstLaunch"), QStringLiteral("0"));
    storeSetting(QStringLiteral("IndexCurrentTheme"), QStringLiteral("5"));
    storeSetting(QStringLiteral("IndexCurrentMemo"), QStringLiteral("0"));
    // Set after the three storeSetting calls, which still need to write the file.
    QFile::setPermissions(settingsPath(), QFileDevice::ReadOwner);
    const QByteArray before = TempFolder::read(settingsPath());
    start();
    ASSERT_FALSE(window->Visible());
    ASSERT_TRUE(window->PositionsRead());
    // Nothing is selected, so the close has to put -1 in place of the stored 5, and that write
    // meets the read-only file. The requests are not cleared in between, so the start's box comes
    // first and the close's second.
    EXPECT_NO_THROW(window->closeFromOutside());
    ASSERT_EQ(responder.requests.size(), 2);
    EXPECT_TRUE(responder.requests[0].prompt.contains(QStringLiteral("« IndexCurrentTheme »")));
    EXPECT_EQ(responder.requests[1].prompt,
              vb::App::EXEName() +
                  QStringLiteral(" : Le réglage « IndexCurrentTheme » n'a pas été enregistré dans "
                                 "le fichier des réglages « ") +
                  settingsPath() +
                  QStringLiteral(" » : il est en lecture seule ; rien n'a été modifié."));
    EXPECT_FALSE(window->Loaded());
    EXPECT_EQ(TempFolder::read(settingsPath()), before);
}

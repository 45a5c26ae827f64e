#pragma once

#include "com/ServerLibraries.h"
#include "data/MemoStore.h"
#include "data/clsDataSource.h"
#include "forms/TextBox.h"
#include "mainwindow/Memo.h"
#include "mainwindow/frm_main.h"
#include "runtime/App.h"
#include "settings/Settings.h"
#include "support/RawStore.h"
#include "support/RecordingResponder.h"
#include "support/StoreConnection.h"
#include "support/TempFolder.h"
#include "zorbin/ShellRecorder.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// A program folder with a fresh store, a settings folder of its own, the
// dialogs answered by a responder, and every settings write recorded. The
// tray icon control is registered in the test's own data folder, with the
// shell's notification area replaced by a recorder.
class ProgramFixture : public ::testing::Test {
public:
    ProgramFixture() {
        QDir().mkpath(programFolder());
        vb::App::setPath(programFolder());
        resetProgramState();
        registerTrayControl();
    }

    // In the data folder that XDG_DATA_HOME names now.
    static void registerTrayControl() {
        QString error;
        EXPECT_EQ(com::ServerLibraries::registerServer(QStringLiteral(ZORBIN_LIBRARY), &error),
                  com::S_OK)
            << error.toStdString();
    }

    ~ProgramFixture() override {
        forms::Settings::setWriteListener(nullptr);
        resetProgramState();
        vb::App::setPath(QString());
    }

    QString programFolder() const { return folder.file(QStringLiteral("programme")); }
    QString storePath() const { return programFolder() + QStringLiteral("/Memo.mdb"); }
    QString settingsPath() const { return forms::Settings::filePath(QStringLiteral("Tarvelle")); }

    void makeStore() {
        QString error;
        ASSERT_TRUE(MemoStore::createEmpty(storePath(), &error)) << error.toStdString();
    }

    // Adds a theme through the stored queries and returns its identifier.
    qint32 addTheme(const QString& name) {
        clsDataSource source;
        source.setConnect(connection());
        source.Lire(QStringLiteral("sp_Theme_Insert"), {name});
        const auto themes = source.Lire(QStringLiteral("sp_Theme_GetAll"), {});
        themes->MoveLast();
        return themes->Fields().Item(0).Value().asLong();
    }

    void addMemo(qint32 theme, const QString& title, const QString& content) {
        clsDataSource source;
        source.setConnect(connection());
        source.Lire(QStringLiteral("sp_Memo_Insert"), {qint16(theme), title, content});
    }

    // Closes the fixture's own connection as the program closes its store at
    // its end, which records the file for the next opening.
    void closeStoreCleanly() {
        if (ownConnection)
            ownConnection->Close();
        ownConnection.reset();
    }

    // Settings as a previous run left them, written before the recording starts.
    void storeSetting(const QString& key, const QString& value) {
        forms::SaveSetting(QStringLiteral("Tarvelle"), QStringLiteral("ApplicationSettings"), key,
                           value);
    }

    // The settings a previous run leaves: past the first launch, with the
    // positions of the theme and memo lists to start at.
    void rememberPositions(int theme, int memo) {
        storeSetting(QStringLiteral("FirstLaunch"), QStringLiteral("0"));
        storeSetting(QStringLiteral("IndexCurrentTheme"), QString::number(theme));
        storeSetting(QStringLiteral("IndexCurrentMemo"), QString::number(memo));
    }

    // The program's window loaded at the remembered positions; `beforeLoad`
    // is given the window first.
    std::unique_ptr<frm_main> startWindow(int theme, int memo,
                                          const std::function<void(frm_main&)>& beforeLoad = {}) {
        rememberPositions(theme, memo);
        auto window = std::make_unique<frm_main>();
        if (beforeLoad)
            beforeLoad(*window);
        window->load();
        return window;
    }

    void recordSettingsWrites() {
        forms::Settings::setWriteListener([this](const QString& application, const QString& section,
                                                 const QString& key, const QString& value) {
            EXPECT_EQ(application, QStringLiteral("Tarvelle"));
            EXPECT_EQ(section, QStringLiteral("ApplicationSettings"));
            writes << key + QLatin1Char('=') + value;
        });
    }

    QString storedSetting(const QString& key) const {
        return forms::GetSetting(QStringLiteral("Tarvelle"), QStringLiteral("ApplicationSettings"),
                                 key);
    }

    // What the store holds as the content of a memo, by title; a null text
    // when there is no such memo.
    QString storedContent(const QString& title) const {
        return RawStore::value(
            storePath(), QStringLiteral("SELECT Memo FROM Memos WHERE NomMemo = ?1"), {title});
    }

    // Types text into a box one character at a time, accents included (the
    // test tool's own typing takes ASCII only); a line feed is the Enter key.
    static void type(QWidget* box, const QString& text) {
        QWidget* target = box->focusProxy() ? box->focusProxy() : box;
        for (const QChar c : text) {
            if (c == QLatin1Char('\n')) {
                QTest::keyClick(target, Qt::Key_Return);
                continue;
            }
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &release);
        }
    }

    // Types at the end of what a text box holds, the box taking the focus first.
    static void typeAtEnd(forms::TextBox* box, const QString& text) {
        box->editor()->setFocus();
        QTest::keyClick(box->editor(), Qt::Key_End, Qt::ControlModifier);
        type(box->editor(), text);
    }

    TempFolder folder;
    ShellRecorder shell;
    forms::RecordingResponder responder;
    QStringList writes;

private:
    std::shared_ptr<ado::Connection> connection() {
        if (!ownConnection)
            ownConnection = StoreConnection::open(programFolder());
        return ownConnection;
    }

    static void resetProgramState() {
        Memo::cnxMemo.reset();
        Memo::strConnexion.clear();
        Memo::dsMemo.reset();
        Memo::rsThemes.reset();
        Memo::rsMemos.reset();
        Memo::bRemplissage = false;
        Memo::strNomAppli = vb::Variant();
        Memo::vIndexTheme = vb::Variant();
        Memo::vIndexMemo = vb::Variant();
        Memo::bContenuModifie = vb::Variant();
        Memo::vIdMemo = vb::Variant();
    }

    std::shared_ptr<ado::Connection> ownConnection;
};

#include "mainwindow/forms/Settings.h"
#include "runtime/Error.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace forms;

TEST(Settings, OneFilePerApplicationUnderTheConfigFolder) {
    TempFolder folder;
    const QString path = Settings::filePath(QStringLiteral("Tarvelle"));
    EXPECT_EQ(path, folder.configHome() + QStringLiteral("/Tarvelle/Tarvelle.ini"));
    EXPECT_EQ(GetSetting("Tarvelle", "ApplicationSettings", "FirstLaunch"), QString());
    EXPECT_EQ(GetSetting("Tarvelle", "ApplicationSettings", "FirstLaunch", "x"),
              QStringLiteral("x"));
    EXPECT_FALSE(QFile::exists(path)) << "reading creates nothing";

    SaveSetting("Tarvelle", "ApplicationSettings", "FirstLaunch", "0");
    SaveSetting("Tarvelle", "ApplicationSettings", "IndexCurrentTheme", "-1");
    SaveSetting("Tarvelle", "Autre", "FirstLaunch", "é, ça");
    SaveSetting("Autre", "ApplicationSettings", "FirstLaunch", "7");
    SaveSetting("Tarvelle", "ApplicationSettings", "FirstLaunch", "1");

    // Written at once, readable by its owner only.
    const QByteArray text = TempFolder::read(path);
    EXPECT_TRUE(text.contains("[ApplicationSettings]")) << text.constData();
    EXPECT_TRUE(text.contains("FirstLaunch=1")) << text.constData();
    EXPECT_TRUE(text.contains("IndexCurrentTheme=-1")) << text.constData();
    EXPECT_TRUE(text.contains("[Autre]")) << text.constData();
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    EXPECT_EQ(GetSetting("Tarvelle", "ApplicationSettings", "FirstLaunch"), QStringLiteral("1"));
    EXPECT_EQ(GetSetting("Tarvelle", "Autre", "FirstLaunch"), QStringLiteral("é, ça"));
    EXPECT_EQ(GetSetting("Autre", "ApplicationSettings", "FirstLaunch"), QStringLiteral("7"));
    EXPECT_EQ(GetSetting("Tarvelle", "Autre", "IndexCurrentTheme"), QString());
}

TEST(Settings, TheConfigFolderIsReadAtEachUse) {
    QString firstPath;
    {
        TempFolder first;
        SaveSetting("Tarvelle", "S", "K", "premier");
        firstPath = Settings::filePath("Tarvelle");
        TempFolder second;
        EXPECT_EQ(GetSetting("Tarvelle", "S", "K"), QString());
        SaveSetting("Tarvelle", "S", "K", "second");
        EXPECT_EQ(GetSetting("Tarvelle", "S", "K"), QStringLiteral("second"));
        EXPECT_TRUE(TempFolder::read(firstPath).contains("K=premier"));
    }
}

TEST(Settings, AFileWrittenByHandIsRead) {
    TempFolder folder;
    folder.write(QStringLiteral("config/Tarvelle/Tarvelle.ini"),
                 "[ApplicationSettings]\nFirstLaunch=abc\nIndexCurrentTheme=2\n");
    EXPECT_EQ(GetSetting("Tarvelle", "ApplicationSettings", "FirstLaunch"), QStringLiteral("abc"));
    EXPECT_EQ(GetSetting("Tarvelle", "ApplicationSettings", "IndexCurrentTheme"),
              QStringLiteral("2"));
}

TEST(Settings, AFailedWriteIsAnError) {
    TempFolder folder;
    // A folder where the file should be: nothing can be written there.
    QDir().mkpath(folder.configHome() + QStringLiteral("/Tarvelle/Tarvelle.ini"));
    EXPECT_THROW(SaveSetting("Tarvelle", "S", "K", "v"), vb::Error);
}

TEST(Settings, ApplicationNamesThatAreNoFileNameAreRefused) {
    TempFolder folder;
    for (const char* name : {"", ".", "..", "../x", "a/b"})
        EXPECT_THROW(SaveSetting(QString::fromUtf8(name), "S", "K", "v"), vb::Error) << name;
    EXPECT_TRUE(QDir(folder.configHome()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
}

TEST(Settings, TheListenerHearsEveryWriteInOrder) {
    TempFolder folder;
    QStringList heard;
    Settings::setWriteListener([&](const QString& application, const QString& section,
                                   const QString& key, const QString& value) {
        heard << application + QLatin1Char('/') + section + QLatin1Char('/') + key +
                     QLatin1Char('=') + value;
    });
    SaveSetting("Tarvelle", "S", "A", "1");
    SaveSetting("Tarvelle", "S", "B", "2");
    Settings::setWriteListener(nullptr);
    SaveSetting("Tarvelle", "S", "C", "3");
    EXPECT_EQ(heard, (QStringList{"Tarvelle/S/A=1", "Tarvelle/S/B=2"}));
}

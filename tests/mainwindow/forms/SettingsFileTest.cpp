/*
 * Exercises SettingsFile as a pure bytes-to-bytes editor, then checks it against the toolkit's own
 * QSettings class. The first tests build it from literal bytes, call setValue and compare
 * contents() with the expected bytes, or call value() on lines as a person might type them. The
 * later tests go through SaveSetting and GetSetting on real files in a TempFolder, so that both
 * classes read what the other one wrote. What was written is read back through a fresh object or a
 * fresh file access, so a result comes from the stored bytes and not from memory kept by the
 * writer.
 */
#include "settings/SettingsFile.h"
#include "settings/Settings.h"
#include "support/TempFolder.h"

#include <QSettings>
#include <gtest/gtest.h>

using namespace forms;

namespace {

// The bytes of a literal, zero bytes included.
template <qsizetype size> QByteArray bytes(const char (&text)[size]) {
    // The array size counts the literal's closing zero, hence the minus one: bytes("[S]") has size
    // 4 and gives 3 bytes. Giving the length also keeps zero bytes inside the text; building from
    // the pointer alone would stop at the first one and leave the case that begins with "\0\0"
    // empty.
    return QByteArray(text, size - 1);
}

// Percent-encodes everything but letters, digits and the listed punctuation, so that a failure
// message shows what differs invisibly: a line feed comes out as %0A and a byte-order mark as
// %EF%BB%BF.
std::string shownBytes(const QByteArray& text) {
    return text.toPercentEncoding(" []=;\"'\\@#,.:/-_()").toStdString();
}

// What the toolkit's own settings class reads for a key, as GetSetting gives it.
QString readByToolkit(const QString& path, const QString& section, const QString& key) {
    // A new object for each read, on the same path that Settings::filePath gave. The format has to
    // be named, since by default the class would not take the file for an INI file.
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(section);
    const QVariant value = settings.value(key);
    // QSettings splits a value at its unquoted commas and returns a list, whose toString() is
    // empty when it has several items. Joining with a comma and a blank gives one text to compare:
    // "x,y , z" becomes "x, y, z", which is also what SettingsFile::value must return for that
    // line.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

} // namespace

// Each case gives the whole file before and after one setValue, so a byte changed anywhere else
// fails the test, be it in a comment, a line break, a blank line or text that is not UTF-8.
TEST(SettingsFile, AChangeTouchesOnlyTheLineOfItsKey) {
    struct Case {
        const char* name;
        QByteArray before;
        const char* section;
        const char* key;
        const char* value;
        QByteArray after;
    };
    // A new key goes right after the last key of the last part of its section, or after the header
    // if there is none: "[S]\n; vide\n" becomes "[S]\nK=v\n; vide\n". Of a key written twice the
    // last is changed, because that is the one read back. Names are escaped as the toolkit does
    // it: é becomes %E9, a slash becomes a backslash, and the section General is written
    // [%General], as plain [General] holds the keys that have no section.
    const Case cases[] = {
        {"the value of an existing key, its comment kept",
         bytes("; mes réglages\n[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme = 3 ; "
               "dernier thème\nIndexCurrentMemo=1\n"),
         "ApplicationSettings", "IndexCurrentTheme", "-1",
         bytes("; mes réglages\n[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme = -1 ; "
               "dernier thème\nIndexCurrentMemo=1\n")},
        {"a byte-order mark and CR LF line breaks",
         bytes("\xEF\xBB\xBF[ApplicationSettings]\r\nFirstLaunch=0\r\n"), "ApplicationSettings",
         "IndexCurrentTheme", "-1",
         bytes("\xEF\xBB\xBF[ApplicationSettings]\r\nFirstLaunch=0\r\nIndexCurrentTheme=-1\r\n")},
        {"bytes that are not UTF-8 and a line without a key",
         bytes("[ApplicationSettings]\nnote \xE9t\xE9 sans cl\xE9\nFirstLaunch=1\n[Autre]\nNom=\xFF"
               "\xFE\n"),
         "ApplicationSettings", "FirstLaunch", "0",
         bytes("[ApplicationSettings]\nnote \xE9t\xE9 sans cl\xE9\nFirstLaunch=0\n[Autre]\nNom=\xFF"
               "\xFE\n")},
        {"a new key at the end of its section, before the blank line",
         bytes("[ApplicationSettings]\nFirstLaunch=0\n\n[Autre]\nX=1\n"), "ApplicationSettings",
         "IndexCurrentMemo", "2",
         bytes("[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentMemo=2\n\n[Autre]\nX=1\n")},
        {"a new key in the last part of a section written twice",
         bytes("[S]\nA=1\n[T]\nB=1\n[S]\nC=1\n"), "S", "D", "4",
         bytes("[S]\nA=1\n[T]\nB=1\n[S]\nC=1\nD=4\n")},
        {"a key of the first part of a section written twice",
         bytes("[S]\nA=1\n[T]\nB=1\n[S]\nC=1\n"), "S", "A", "9",
         bytes("[S]\nA=9\n[T]\nB=1\n[S]\nC=1\n")},
        {"the last of a key written twice", bytes("[S]\nK=1\nK=2\n"), "S", "K", "3",
         bytes("[S]\nK=1\nK=3\n")},
        {"a new section after a last line without a line break", bytes("; seul commentaire"), "S",
         "K", "v", bytes("; seul commentaire\n\n[S]\nK=v\n")},
        {"a new key after a header without a line break", bytes("[S]"), "S", "K", "v",
         bytes("[S]\nK=v")},
        {"an empty file", QByteArray(), "ApplicationSettings", "FirstLaunch", "0",
         bytes("[ApplicationSettings]\nFirstLaunch=0\n")},
        {"a file holding only a byte-order mark", bytes("\xEF\xBB\xBF"), "S", "K", "v",
         bytes("\xEF\xBB\xBF[S]\nK=v\n")},
        {"junk with zero bytes", bytes("\0\0\x01\x02 pas du texte\n\x7F\x80"), "S", "K", "v",
         bytes("\0\0\x01\x02 pas du texte\n\x7F\x80\n\n[S]\nK=v\n")},
        {"a section without keys, a comment after it", bytes("[S]\n; vide\n"), "S", "K", "v",
         bytes("[S]\nK=v\n; vide\n")},
        {"a quoted value with a comment", bytes("[S]\nK = \"a ; b\" ; note\n"), "S", "K", "c",
         bytes("[S]\nK = c ; note\n")},
        {"a value that needs quotes and escapes", bytes("[S]\nK=1\n"), "S", "K",
         "\"dit\", puis\n\\fin", bytes("[S]\nK=\"\\\"dit\\\", puis\\n\\\\fin\"\n")},
        {"a key and a section that need escapes", QByteArray(), "Mes réglages", "clé/nom", "v",
         bytes("[Mes%20r%E9glages]\ncl%E9\\nom=v\n")},
        {"the section named General", bytes("Racine=1\n"), "General", "K", "v",
         bytes("Racine=1\n\n[%General]\nK=v\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFile file(c.before);
        file.setValue(QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                      QString::fromUtf8(c.value));
        // Compared as bytes and not as decoded text, since decoding could hide a change in the
        // bytes that are not UTF-8.
        EXPECT_EQ(file.contents(), c.after) << shownBytes(file.contents());
        // Parsed again from the written bytes, so wrong quoting or escaping shows up even if the
        // expected bytes of the case were wrong in the same way.
        EXPECT_EQ(SettingsFile(file.contents())
                      .value(QString::fromUtf8(c.section), QString::fromUtf8(c.key)),
                  QString::fromUtf8(c.value));
    }
}

TEST(SettingsFile, WhatIsReadFromLinesWrittenByHand) {
    struct Case {
        const char* name;
        QByteArray file;
        const char* section;
        const char* key;
        // nullopt means that the key is not there, while an empty string means that it is there
        // without a value: "K=" gives QString(), and ";K=1" gives nullopt.
        std::optional<QString> value;
    };
    // Several rules meet here. Blanks around the name and the value are dropped, a semicolon
    // starts a comment only outside quotes, and a doubled @ stands for one. In a\tb\x41\101\" the
    // hexadecimal \x41 and the octal \101 are both the letter A, which gives a, tab, b, A, A and a
    // quote. A quote left open must not swallow the next line, so L is still found after
    // K="ouvert.
    const Case cases[] = {
        {"blanks around the sign", bytes("[S]\n  K  =  1  \n"), "S", "K", QStringLiteral("1")},
        {"a comment after the value", bytes("[S]\nK=1 ; un\n"), "S", "K", QStringLiteral("1")},
        {"a semicolon in quotes", bytes("[S]\nK=\"a ; b\"\n"), "S", "K", QStringLiteral("a ; b")},
        {"a list", bytes("[S]\nK=x,y , z\n"), "S", "K", QStringLiteral("x, y, z")},
        {"escapes", bytes("[S]\nK=a\\tb\\x41\\101\\\"\n"), "S", "K", QStringLiteral("a\tbAA\"")},
        {"a doubled @", bytes("[S]\nK=@@x\n"), "S", "K", QStringLiteral("@x")},
        {"the toolkit's text form", bytes("[S]\nK=@String(a b)\n"), "S", "K",
         QStringLiteral("a b")},
        {"the last of two", bytes("[S]\nK=1\n[S]\nK=2\n"), "S", "K", QStringLiteral("2")},
        {"CR LF breaks", bytes("[S]\r\nK=1\r\nL=2\r\n"), "S", "L", QStringLiteral("2")},
        {"after a byte-order mark", bytes("\xEF\xBB\xBF[S]\nK=1\n"), "S", "K", QStringLiteral("1")},
        {"keys match with their case", bytes("[S]\nkey=1\n"), "S", "Key", std::nullopt},
        {"sections match with their case", bytes("[s]\nK=1\n"), "S", "K", std::nullopt},
        {"a key of another section", bytes("[T]\nK=1\n"), "S", "K", std::nullopt},
        {"a commented-out key", bytes("[S]\n;K=1\n"), "S", "K", std::nullopt},
        {"keys before any section", bytes("K=1\n[S]\n"), "", "K", QStringLiteral("1")},
        {"the section General", bytes("[General]\nK=1\n"), "", "K", QStringLiteral("1")},
        {"a quote left open ends with its line", bytes("[S]\nK=\"ouvert\nL=2\n"), "S", "L",
         QStringLiteral("2")},
        {"an empty value", bytes("[S]\nK=\n"), "S", "K", QString()},
        {"bytes that are not UTF-8", bytes("[S]\nK=\xE9t\xE9\n"), "S", "K",
         QString::fromUtf8("\xE9t\xE9")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            SettingsFile(c.file).value(QString::fromUtf8(c.section), QString::fromUtf8(c.key)),
            c.value);
    }
}

// A U+FEFF is a character of the value wherever it stands, at its start or
// right after an escape included; only the file's own byte-order mark, before
// its first line, is left out.
TEST(SettingsFile, AZeroWidthNoBreakSpaceInAValueReadsBack) {
    // In UTF-8 this character is EF BB BF, the very bytes of a file's byte-order mark, so a
    // decoder that drops a leading mark would lose it from the value.
    const QString mark(QChar(0xFEFF));
    // The mark stands at the start, at the end, doubled, and behind characters that need an
    // escape, quotes or a doubling. If a value is decoded piece by piece around its escapes, each
    // piece has a start of its own where the mark could vanish.
    const QString values[] = {
        mark,
        mark + QStringLiteral("0"),
        mark + mark + QStringLiteral("x"),
        QStringLiteral("x") + mark,
        QStringLiteral("a\n") + mark + QStringLiteral("b"),
        QStringLiteral("\"") + mark,
        QStringLiteral("\\") + mark,
        QStringLiteral("\t") + mark + QStringLiteral("\t"),
        QStringLiteral("\x01") + mark,
        QStringLiteral(" ") + mark,
        QStringLiteral("a,") + mark,
        QStringLiteral("@") + mark,
    };
    // An empty file, one that holds only the byte-order mark, and one with the mark, CR LF breaks
    // and the key already there: the value is thus added in the first two and replaced in the
    // third.
    const QByteArray files[] = {QByteArray(), bytes("\xEF\xBB\xBF"),
                                bytes("\xEF\xBB\xBF[S]\r\nK=1\r\n")};
    for (const QByteArray& before : files) {
        for (const QString& value : values) {
            SCOPED_TRACE(shownBytes(before) + " " + shownBytes(value.toUtf8()));
            SettingsFile file(before);
            file.setValue(QStringLiteral("S"), QStringLiteral("K"), value);
            EXPECT_EQ(SettingsFile(file.contents()).value(QStringLiteral("S"), QStringLiteral("K")),
                      value)
                << shownBytes(file.contents());
            // Written again from what was read, the file stays the same.
            SettingsFile again(file.contents());
            // Were the key not found, value_or would write an empty value in its place, and the
            // comparison below would then see the file change.
            again.setValue(
                QStringLiteral("S"), QStringLiteral("K"),
                again.value(QStringLiteral("S"), QStringLiteral("K")).value_or(QString()));
            EXPECT_EQ(again.contents(), file.contents());
            // The file must neither gain a mark, even when the value starts with the same bytes,
            // nor lose the one it had.
            EXPECT_EQ(file.contents().startsWith("\xEF\xBB\xBF"),
                      before.startsWith("\xEF\xBB\xBF"));
        }
    }
    // Through the settings store, the same.
    TempFolder folder;
    for (const QString& value : values) {
        SCOPED_TRACE(shownBytes(value.toUtf8()));
        SaveSetting("Tarvelle", "ApplicationSettings", "Valeur", value);
        EXPECT_EQ(GetSetting("Tarvelle", "ApplicationSettings", "Valeur"), value);
    }
}

// Files that the toolkit's settings class wrote before read the same here, and
// what is written here reads the same there.
TEST(SettingsFile, ValuesReadAndWrittenAsTheToolkitDoes) {
    // Chosen for what the format treats specially: outer blanks that are dropped without quotes,
    // commas that make a list, semicolons, the @ prefix and control characters. The character 1
    // followed by "5a", and the zero followed by "7", check that a hexadecimal escape does not
    // take in the digits after it, as \x1 followed by 5a would be read as \x15a.
    const QString values[] = {
        QStringLiteral("0"),
        QStringLiteral("-1"),
        QString(),
        QStringLiteral("é, ça"),
        QStringLiteral(" devant"),
        QStringLiteral("derrière "),
        QStringLiteral("a;b"),
        QStringLiteral("a=b"),
        QStringLiteral("guillemet \" ici"),
        QStringLiteral("barre \\ oblique"),
        QStringLiteral("@arobase"),
        QStringLiteral("@String(x)"),
        QStringLiteral("tab\tnl\ncr\r"),
        QStringLiteral("x#y"),
        QStringLiteral("[x]"),
        QStringLiteral("€uro 😀"),
        QStringLiteral("\x01") + QStringLiteral("5a"),
        QString(QChar(0)) + QStringLiteral("7"),
        QStringLiteral("   "),
    };
    for (const QString& value : values) {
        SCOPED_TRACE(value.toStdString());
        {
            // Each direction has a folder of its own, so the second block cannot find the value
            // that the toolkit left in the first.
            TempFolder folder;
            const QString path = Settings::filePath(QStringLiteral("Tarvelle"));
            {
                QSettings settings(path, QSettings::IniFormat);
                settings.setValue(QStringLiteral("ApplicationSettings/Valeur"), value);
                // sync() writes at once instead of later, so that status() can tell whether the
                // write worked before the value is read back.
                settings.sync();
                ASSERT_EQ(settings.status(), QSettings::NoError);
            }
            EXPECT_EQ(GetSetting("Tarvelle", "ApplicationSettings", "Valeur"), value)
                << shownBytes(TempFolder::read(path));
        }
        {
            TempFolder folder;
            const QString path = Settings::filePath(QStringLiteral("Tarvelle"));
            SaveSetting("Tarvelle", "ApplicationSettings", "Valeur", value);
            EXPECT_EQ(readByToolkit(path, "ApplicationSettings", "Valeur"), value)
                << shownBytes(TempFolder::read(path));
            EXPECT_EQ(GetSetting("Tarvelle", "ApplicationSettings", "Valeur"), value);
        }
    }
}

TEST(SettingsFile, KeysAndSectionsReadAndWrittenAsTheToolkitDoes) {
    // The names need escapes in different ways: accents and blanks, a semicolon that would
    // otherwise start a comment, characters beyond Latin-1, and General, which as a group must
    // stay apart from the keys without a section.
    const struct {
        const char* section;
        const char* key;
    } names[] = {{"ApplicationSettings", "IndexCurrentTheme"},
                 {"Mes réglages", "clé avec espaces"},
                 {"S", "point-virgule;"},
                 {"S", "日本"},
                 {"General", "K"}};
    for (const auto& name : names) {
        const QString section = QString::fromUtf8(name.section);
        const QString key = QString::fromUtf8(name.key);
        SCOPED_TRACE(section.toStdString() + "/" + key.toStdString());
        {
            TempFolder folder;
            {
                // The inner block matters: the destructor of QSettings writes what is pending, so
                // the file is complete before GetSetting reads it.
                QSettings settings(Settings::filePath("Tarvelle"), QSettings::IniFormat);
                settings.beginGroup(section);
                settings.setValue(key, QStringLiteral("v"));
                settings.endGroup();
            }
            EXPECT_EQ(GetSetting("Tarvelle", section, key), QStringLiteral("v"));
        }
        {
            TempFolder folder;
            SaveSetting("Tarvelle", section, key, QStringLiteral("v"));
            EXPECT_EQ(readByToolkit(Settings::filePath("Tarvelle"), section, key),
                      QStringLiteral("v"));
        }
    }
}

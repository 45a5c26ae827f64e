// What memo's arguments ask of it, and what it says of a wrong call.

#include "app/CommandLine.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Expected for no file, for an empty one and for two: --restore needs exactly one argument, and it
// may not be empty.
const QString restoreProblem =
    QStringLiteral("memo : --restore attend un seul argument, le fichier de la copie à remettre "
                   "en place (memo --restore FICHIER).");

// Expected for no argument and for two. An empty argument is no error here, unlike with --restore:
// it is the way to stop sharing.
const QString shareProblem =
    QStringLiteral("memo : --sync-folder attend un seul argument, le dossier partagé avec les "
                   "autres ordinateurs, ou \"\" pour n'en plus partager aucun (memo --sync-folder "
                   "DOSSIER).");

} // namespace

TEST(CommandLine, EachCallIsOneOptionAtMostAndAWrongOneIsNamed) {
    struct Case {
        QStringList arguments;
        // Wrong goes with a problem and no file; the other actions go with an empty problem.
        CommandLine::Action action;
        // The argument of --restore or --sync-folder, kept as given; empty for the other actions.
        QString file;
        QString problem;
    };
    // The argument after --restore or --sync-folder is taken before it could be read as an option,
    // so "--restore --quit" names a file "--quit" and "--restore -session" a file "-session".
    // Elsewhere the toolkit's options are left out together with their values: "--display :5
    // -reverse --toggle" comes down to "--toggle". A second option is named along with the first,
    // even when both are the same, while a plain word after an option is reported as one argument
    // too many. Only whole names count, so "-sessions" is unknown.
    const QList<Case> cases{
        {{}, CommandLine::Start, {}, {}},
        {{QStringLiteral("--tray")}, CommandLine::Tray, {}, {}},
        {{QStringLiteral("--toggle")}, CommandLine::Toggle, {}, {}},
        {{QStringLiteral("--quit")}, CommandLine::Quit, {}, {}},
        {{QStringLiteral("--help")}, CommandLine::Help, {}, {}},
        {{QStringLiteral("-h")}, CommandLine::Help, {}, {}},
        {{QStringLiteral("--restore"), QStringLiteral("/copies/Memo 1.mdb")},
         CommandLine::Restore,
         QStringLiteral("/copies/Memo 1.mdb"),
         {}},
        // A file named like an option is still the file.
        {{QStringLiteral("--restore"), QStringLiteral("--quit")},
         CommandLine::Restore,
         QStringLiteral("--quit"),
         {}},
        {{QStringLiteral("--restore")}, CommandLine::Wrong, {}, restoreProblem},
        {{QStringLiteral("--sync-folder"), QStringLiteral("/partage/mémos")},
         CommandLine::Share,
         QStringLiteral("/partage/mémos"),
         {}},
        // No folder: sharing stops.
        {{QStringLiteral("--sync-folder"), QString()}, CommandLine::Share, {}, {}},
        {{QStringLiteral("--sync-folder"), QStringLiteral("--tray")},
         CommandLine::Share,
         QStringLiteral("--tray"),
         {}},
        {{QStringLiteral("--sync-folder")}, CommandLine::Wrong, {}, shareProblem},
        {{QStringLiteral("--sync-folder"), QStringLiteral("a"), QStringLiteral("b")},
         CommandLine::Wrong,
         {},
         shareProblem},
        {{QStringLiteral("--restore"), QString()}, CommandLine::Wrong, {}, restoreProblem},
        {{QStringLiteral("--restore"), QStringLiteral("a"), QStringLiteral("b")},
         CommandLine::Wrong,
         {},
         restoreProblem},
        {{QStringLiteral("--tary")},
         CommandLine::Wrong,
         {},
         QStringLiteral("memo : option inconnue « --tary ».")},
        // Options are whole words, in their case.
        {{QStringLiteral("--TRAY")},
         CommandLine::Wrong,
         {},
         QStringLiteral("memo : option inconnue « --TRAY ».")},
        {{QStringLiteral("--tray=1")},
         CommandLine::Wrong,
         {},
         QStringLiteral("memo : option inconnue « --tray=1 ».")},
        {{QStringLiteral("-")},
         CommandLine::Wrong,
         {},
         QStringLiteral("memo : option inconnue « - ».")},
        {{QStringLiteral("notes.txt")},
         CommandLine::Wrong,
         {},
         QStringLiteral("memo : argument inattendu « notes.txt ».")},
        {{QStringLiteral("--toggle"), QStringLiteral("vite")},
         CommandLine::Wrong,
         {},
         QStringLiteral("memo : --toggle ne prend aucun argument (« vite » est de trop).")},
        {{QStringLiteral("--tray"), QStringLiteral("--quit")},
         CommandLine::Wrong,
         {},
         QStringLiteral("memo : une seule option à la fois (« --tray » et « --quit »).")},
        {{QStringLiteral("--help"), QStringLiteral("--restore"), QStringLiteral("f")},
         CommandLine::Wrong,
         {},
         QStringLiteral("memo : une seule option à la fois (« --help » et « --restore »).")},
        {{QStringLiteral("--quit"), QStringLiteral("--quit")},
         CommandLine::Wrong,
         {},
         QStringLiteral("memo : une seule option à la fois (« --quit » et « --quit »).")},
        // The toolkit's own options are its own: a session manager restarts
        // memo as it was started, with "-session ID" after.
        {{QStringLiteral("-session"), QStringLiteral("1234abcd")}, CommandLine::Start, {}, {}},
        {{QStringLiteral("--tray"), QStringLiteral("-session"), QStringLiteral("1234abcd")},
         CommandLine::Tray,
         {},
         {}},
        {{QStringLiteral("--display"), QStringLiteral(":5"), QStringLiteral("-reverse"),
          QStringLiteral("--toggle")},
         CommandLine::Toggle,
         {},
         {}},
        {{QStringLiteral("--restore"), QStringLiteral("-session")},
         CommandLine::Restore,
         QStringLiteral("-session"),
         {}},
        {{QStringLiteral("-sessions"), QStringLiteral("x")},
         CommandLine::Wrong,
         {},
         QStringLiteral("memo : option inconnue « -sessions ».")},
        {{QStringLiteral("-session"), QStringLiteral("x"), QStringLiteral("--tray"),
          QStringLiteral("--quit")},
         CommandLine::Wrong,
         {},
         QStringLiteral("memo : une seule option à la fois (« --tray » et « --quit »).")},
    };
    for (const Case& c : cases) {
        // Names the failing call in the test's output by its joined arguments; the first case,
        // with none, has an empty trace.
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const CommandLine command = CommandLine::parse(c.arguments);
        EXPECT_EQ(command.action(), c.action);
        EXPECT_EQ(command.file(), c.file);
        EXPECT_EQ(command.problem(), c.problem);
        // A problem must fit on one line, whatever the arguments quoted in it.
        EXPECT_FALSE(command.problem().contains(QLatin1Char('\n')));
    }
}

// The list of options is read back out of the help text and fed to the parser, so an option that
// is documented but not taken makes the test fail, as does one missing from the expected list.
TEST(CommandLine, TheHelpListsEveryOptionThatIsTakenOneALineWithTheFolderOfCopies) {
    const QString help = CommandLine::help(QStringLiteral("/maison/.local/share/copies"));
    const QStringList lines = help.split(QLatin1Char('\n'));
    // The first line is the usage and the last gives the folder passed in, so the help text may
    // not end with a line break: the split would then give an empty last line.
    EXPECT_EQ(lines.first(), CommandLine::usage());
    EXPECT_EQ(lines.last(),
              QStringLiteral("Copies quotidiennes de la base : /maison/.local/share/copies"));
    // Each option line starts with its options, each taken by the parser.
    const QRegularExpression optionLine(QStringLiteral("^  (-[-a-z]+)(?:, (-[-a-z]+))?"));
    // Kept in the order of the help, which the comparison below fixes too. A line such as "  -h,
    // --help" gives two entries, the short form first.
    QStringList listed;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = optionLine.match(line);
        // The second group is empty on a line with a single option, and lines that do not match
        // are passed over by the loop's condition.
        for (int group = 1; match.hasMatch() && group <= 2; ++group)
            if (!match.captured(group).isEmpty())
                listed << match.captured(group);
    }
    EXPECT_EQ(listed, (QStringList{QStringLiteral("--tray"), QStringLiteral("--toggle"),
                                   QStringLiteral("--quit"), QStringLiteral("--restore"),
                                   QStringLiteral("--sync-folder"), QStringLiteral("-h"),
                                   QStringLiteral("--help")}));
    for (const QString& option : listed) {
        SCOPED_TRACE(option.toStdString());
        QStringList arguments{option};
        // These two options are wrong without an argument, so each gets one before it is parsed;
        // the others are tried alone.
        if (option == QStringLiteral("--restore"))
            arguments << QStringLiteral("copie.mdb");
        if (option == QStringLiteral("--sync-folder"))
            arguments << QStringLiteral("partage");
        EXPECT_NE(CommandLine::parse(arguments).action(), CommandLine::Wrong);
        // The usage line may leave out -h, the short form of --help, but must contain the other
        // options.
        EXPECT_TRUE(CommandLine::usage().contains(option) || option == QStringLiteral("-h"));
    }
}

/*
 * Turns the argument list into one action, with its file or folder, or with a French message that
 * says what is wrong. The parsing first drops the toolkit's options, then judges what is left: the
 * first argument picks the action from the table, and the number of arguments decides whether the
 * call is accepted. Nothing is printed or carried out here; the caller reads the result through
 * the accessors.
 */
#include "app/CommandLine.h"

namespace {

struct Option {
    const char* name;
    CommandLine::Action action;
};

// --restore takes its file, --sync-folder its folder; the others take nothing.
const Option options[] = {
    {"--tray", CommandLine::Tray},
    {"--toggle", CommandLine::Toggle},
    {"--quit", CommandLine::Quit},
    {"--restore", CommandLine::Restore},
    {"--sync-folder", CommandLine::Share},
    {"--help", CommandLine::Help},
    {"-h", CommandLine::Help},
};

// Compares whole names, case included, and gives null for an unknown one. The entry lives in the
// static table, so the pointer stays valid.
const Option* optionNamed(const QString& argument) {
    for (const Option& option : options)
        if (argument == QLatin1String(option.name))
            return &option;
    return nullptr;
}

// The toolkit's own options, which it takes out of the arguments itself: a
// session manager restarts memo with "-session ID", a desktop may give
// "-display" or "-name". Those before the dash take a value. Either one dash
// or two, as the toolkit reads them.
const char* const toolkitOptionsWithValue[] = {
    "session",
    "display",
    "name",
    "title",
    "platform",
    "platformtheme",
    "platformpluginpath",
    "plugin",
    "style",
    "stylesheet",
    "qwindowgeometry",
    "geometry",
    "qwindowtitle",
    "qwindowicon",
    "visual",
};
const char* const toolkitFlags[] = {"reverse", "sync", "nograb", "dograb", "widgetcount"};

// 0 when `argument` is none of the toolkit's options, else how many arguments
// it takes, itself included.
int toolkitOptionLength(const QString& argument) {
    QString name = argument;
    if (name.startsWith(QLatin1String("--")))
        name.remove(0, 1);
    if (!name.startsWith(QLatin1Char('-')))
        return 0;
    name.remove(0, 1);
    // One dash is gone by now, or two, so "-display" and "--display" both arrive as "display".
    // Whole names are compared: "--sync" is the toolkit's flag, while "--sync-folder" leaves
    // "sync-folder", matches nothing and stays memo's own.
    for (const char* option : toolkitOptionsWithValue)
        if (name == QLatin1String(option))
            return 2;
    for (const char* option : toolkitFlags)
        if (name == QLatin1String(option))
            return 1;
    return 0;
}

} // namespace

CommandLine CommandLine::parse(const QStringList& given) {
    CommandLine command;
    QStringList arguments;
    for (qsizetype i = 0; i < given.size(); ++i) {
        // The file of --restore and the folder of --sync-folder are taken as
        // they are, whatever they look like.
        const bool restoreFile =
            !arguments.isEmpty() && (arguments.last() == QLatin1String("--restore") ||
                                     arguments.last() == QLatin1String("--sync-folder"));
        const int length = restoreFile ? 0 : toolkitOptionLength(given[i]);
        // The loop's own step counts for one, so only the value is skipped here. With "-session ID
        // --tray", i goes from 0 to 1, then to 2, and only "--tray" is kept. A last option without
        // its value just ends the loop.
        if (length == 0)
            arguments << given[i];
        else
            i += length - 1;
    }
    // Also reached when the toolkit's options were the only ones given: the action keeps its
    // default, Start.
    if (arguments.isEmpty())
        return command;
    const QString& first = arguments.first();
    const Option* option = optionNamed(first);
    // Set before the checks, so that each early return below reports an error unless it has put an
    // accepted action in its place.
    command.what = Wrong;
    if (!option) {
        command.why = first.startsWith(QLatin1Char('-'))
                          ? QStringLiteral("memo : option inconnue « %1 ».").arg(first)
                          : QStringLiteral("memo : argument inattendu « %1 ».").arg(first);
        return command;
    }
    if (option->action == Restore) {
        // The size counts the option itself, so 2 means exactly one file. An empty name is
        // refused, as there would be nothing to restore.
        if (arguments.size() != 2 || arguments[1].isEmpty()) {
            command.why = QStringLiteral("memo : --restore attend un seul argument, le fichier de "
                                         "la copie à remettre en place (memo --restore FICHIER).");
            return command;
        }
        command.what = Restore;
        command.restoreFile = arguments[1];
        return command;
    }
    if (option->action == Share) {
        // Unlike for --restore, an empty second argument is accepted here: it is how sharing is
        // turned off. Leaving the argument out altogether is still an error.
        if (arguments.size() != 2) {
            command.why = QStringLiteral("memo : --sync-folder attend un seul argument, le dossier "
                                         "partagé avec les autres ordinateurs, ou \"\" pour "
                                         "n'en plus partager aucun (memo --sync-folder DOSSIER).");
            return command;
        }
        command.what = Share;
        command.restoreFile = arguments[1];
        return command;
    }
    // Only the options without a value get this far. The second argument just chooses the message:
    // "--tray --quit" names two options, "--tray abc" has one argument too many.
    if (arguments.size() > 1) {
        const QString& second = arguments[1];
        command.why =
            optionNamed(second)
                ? QStringLiteral("memo : une seule option à la fois (« %1 » et « %2 »).")
                      .arg(first, second)
                : QStringLiteral("memo : %1 ne prend aucun argument (« %2 » est de trop).")
                      .arg(first, second);
        return command;
    }
    command.what = option->action;
    return command;
}

QString CommandLine::usage() {
    return QStringLiteral(
        "Utilisation : memo [--tray | --toggle | --quit | --restore FICHIER | --sync-folder "
        "DOSSIER | --help]");
}

QString CommandLine::help(const QString& copiesFolder) {
    return usage() + QStringLiteral("\n\n") +
           QStringLiteral(
               "  (sans option)      démarre memo, ou affiche la fenêtre du memo déjà lancé\n"
               "  --tray             démarre memo avec son icône seulement, la fenêtre cachée\n"
               "  --toggle           affiche ou masque la fenêtre du memo lancé, comme un clic "
               "sur son icône\n"
               "  --quit             arrête le memo lancé, en enregistrant le mémo en cours\n"
               "  --restore FICHIER  remet en place une copie de la base (memo arrêté)\n"
               "  --sync-folder DOSSIER\n"
               "                     partage les mémos avec les autres ordinateurs par ce dossier "
               "(\"\" : plus de partage)\n"
               "  -h, --help         affiche cette aide\n\n") +
           QStringLiteral("Copies quotidiennes de la base : %1").arg(copiesFolder);
}

#pragma once

#include <QString>
#include <QStringList>

// What memo is asked to do by its arguments: one option at most per call.
class CommandLine {
public:
    enum Action {
        Start,   // no option: memo starts, or shows the running one's window
        Tray,    // --tray: starts with the icon only, the window hidden
        Toggle,  // --toggle: the running memo shows or hides its window
        Quit,    // --quit: the running memo ends
        Restore, // --restore FILE: a copy of the store put back
        Share,   // --sync-folder DIR: the folder shared with other computers ("" for none)
        Help,    // --help or -h
        Wrong,   // anything else: problem() names it
    };

    // The arguments, without the program's name. The toolkit's own options
    // (a session manager's "-session ID", "-display"...) are left to it.
    static CommandLine parse(const QStringList& arguments);

    Action action() const { return what; }
    // The file of --restore, the folder of --sync-folder (empty for none).
    QString file() const { return restoreFile; }
    // For Wrong: one French line, "memo : " first.
    QString problem() const { return why; }

    // One line, for the error output after a wrong call.
    static QString usage();
    // The options, one line each, and where the store's daily copies go.
    static QString help(const QString& copiesFolder);

private:
    Action what = Start;
    QString restoreFile;
    QString why;
};

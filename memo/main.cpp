#include "commands/CommandHandlers.h"
#include "data/StoreBackup.h"
#include "data/StoreRestore.h"
#include "mainwindow/DisplayProbe.h"
#include "mainwindow/Erreur.h"
#include "mainwindow/Memo.h"
#include "mainwindow/ProgramLock.h"
#include "mainwindow/SessionEnd.h"
#include "mainwindow/SignalCloser.h"
#include "mainwindow/SingleInstance.h"
#include "mainwindow/forms/ToolkitTranslations.h"
#include "mainwindow/frm_main.h"
#include "runtime/App.h"
#include "runtime/Error.h"

#include <QApplication>
#include <QFile>
#include <cstdio>
#include <cstring>

namespace {

void say(std::FILE* stream, const QString& line) {
    std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
}

// memo --restore FILE: puts a copy of the store back, with no window. The
// lock keeps a memo from starting on the store meanwhile, and refuses the
// command while one runs on it.
int restore(const QString& file) {
    const QString folder = vb::App::Path();
    ProgramLock lock(folder);
    if (lock.take() != ProgramLock::Taken) {
        say(stderr,
            QStringLiteral("memo : %1 ; la copie n'est pas mise en place.").arg(lock.problem()));
        return 1;
    }
    try {
        say(stdout, StoreRestore::restore(folder, file));
    } catch (const vb::Error& error) {
        say(stderr, QStringLiteral("memo : ") + error.description());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--restore") == 0) {
        if (argc != 3 || argv[2][0] == '\0') {
            std::fputs("memo : --restore attend un seul argument, le fichier de la copie à "
                       "remettre en place (memo --restore FICHIER).\n",
                       stderr);
            return 2;
        }
        return restore(QFile::decodeName(argv[2]));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // The window places itself and slides, which a Wayland client cannot
        // do: go through the X11 compatibility.
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            qputenv("QT_QPA_PLATFORM", "xcb");
        } else if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            std::fputs("memo : aucun affichage graphique (ni DISPLAY ni WAYLAND_DISPLAY n'est "
                       "défini) ; le programme ne peut pas démarrer.\n",
                       stderr);
            return 1;
        }
    }
    DisplayProbe probe;
    if (!probe.Answers())
        return 1;
    // Before anything of the store or the settings is read: a program already
    // running on this program folder shows its window instead, and this start
    // ends there; it never runs beside it.
    SingleInstance instance(vb::App::Path());
    const SingleInstance::Outcome outcome = instance.claim();
    switch (outcome) {
    case SingleInstance::HandedOver:
        return 0;
    case SingleInstance::Unreachable:
        std::fprintf(stderr, "%s\n", instance.problem().toLocal8Bit().constData());
        return 1;
    case SingleInstance::Refused: {
        std::fprintf(stderr, "%s\n", instance.problem().toLocal8Bit().constData());
        // Started from the menu or at login, nobody reads the error output,
        // and the lock file is for the user to mend: the error box says why.
        QApplication application(argc, argv);
        forms::ToolkitTranslations::install(application);
        QGuiApplication::setDesktopFileName(QStringLiteral("tarvelle"));
        probe.release();
        AfficheErreur(instance.problem());
        return 1;
    }
    case SingleInstance::Unguarded:
        // The store's opening refuses a folder that takes no writing, and says
        // so in the error box, which a start from the menu shows too.
    case SingleInstance::First:
        break;
    }
    QApplication application(argc, argv);
    forms::ToolkitTranslations::install(application);
    // The desktop entry and the icon installed with it go by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("tarvelle"));
    probe.release();
    // Later starts are answered from the first turn of the event loop on: they
    // wait for it, and the window comes first.
    if (outcome == SingleInstance::First)
        QMetaObject::invokeMethod(
            &instance,
            [&instance] {
                if (!instance.listen())
                    std::fprintf(stderr, "%s\n", instance.problem().toLocal8Bit().constData());
            },
            Qt::QueuedConnection);
    // Hiding the window never ends the program; unloading it does.
    application.setQuitOnLastWindowClosed(false);

    frm_main window;
    CommandHandlers::attach(window);
    QObject::connect(&window, &forms::Form::unloaded, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    window.load();
    // The load handler reported why it stopped before showing the window:
    // nothing is left for the user to reach.
    if (!window.Visible()) {
        // Once the remembered positions were taken, end as a close from outside
        // would, so that a position the store no longer has (left by a run that
        // never unloaded) is not tried again at every start. Before that, the
        // settings stay as they were. An error of the unload handler goes to
        // the error box, as at any close from outside.
        if (window.PositionsRead())
            window.closeFromOutside();
        return 1;
    }
    // The store has passed its checks at opening: the day's copy is taken
    // before anything is changed in it.
    StoreBackup().atStart(*Memo::cnxMemo);
    // A later start shows the window through its own path, once it is up.
    QObject::connect(&instance, &SingleInstance::showRequested, &window, [] {
        if (frm_main* shown = frm_main::current())
            shown->bringForward();
    });
    // From here on an ending signal, the session manager's request to quit and
    // the loss of the display close the window, and its unload handler saves
    // what must be kept; before, there is nothing to save yet.
    SignalCloser closer(&window);
    SessionEnd sessionEnd(&window);
    return application.exec();
}

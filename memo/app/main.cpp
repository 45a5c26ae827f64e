#include "app/CommandLine.h"
#include "app/DisplayProbe.h"
#include "app/ProgramLock.h"
#include "app/SessionEnd.h"
#include "app/SignalCloser.h"
#include "app/SingleInstance.h"
#include "commands/CommandHandlers.h"
#include "data/DayCopy.h"
#include "data/StoreBackup.h"
#include "data/StoreRestore.h"
#include "forms/ToolkitTranslations.h"
#include "forms/X11.h"
#include "identity/ApplicationName.h"
#include "mainwindow/Erreur.h"
#include "mainwindow/Memo.h"
#include "mainwindow/frm_main.h"
#include "runtime/App.h"
#include "runtime/Error.h"
#include "runtime/PooledThreads.h"
#include "settings/Settings.h"
#include "sync/SyncService.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QWindow>
#include <cstdio>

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

// The folder where the daily copies of this program folder's store go.
QString copiesFolder() {
    return StoreBackup::folderFor(vb::App::Path());
}

// How long memo --quit waits for the running memo to end: its unload saves
// an edit and slides the window out, unless a box waits for the user.
constexpr int quitWaitMilliseconds = 20000;

// memo --toggle and memo --quit: asked of the memo that runs on this program
// folder, through its socket. None running is a failure, for a script to
// tell; this call never starts one.
int askRunning(SingleInstance::Request what) {
    const QString folder = vb::App::Path();
    SingleInstance instance(folder);
    switch (instance.ask(what)) {
    case SingleInstance::Delivered:
        break;
    case SingleInstance::NotRunning:
        say(stderr,
            QStringLiteral("memo : aucun memo n'est lancé depuis le dossier « %1 ».").arg(folder));
        return 1;
    case SingleInstance::Undelivered:
        say(stderr, instance.problem());
        return 1;
    }
    // Ended once it has let go of its lock, after its unload: the store and
    // the settings are free for the next command.
    if (what == SingleInstance::Quit && !instance.waitForEnd(quitWaitMilliseconds)) {
        say(stderr, QStringLiteral("memo : le memo lancé depuis le dossier « %1 » ne s'est pas "
                                   "arrêté au bout de %2 secondes ; une de ses fenêtres attend "
                                   "peut-être une réponse.")
                        .arg(folder)
                        .arg(quitWaitMilliseconds / 1000));
        return 1;
    }
    return 0;
}

// Where the folder shared with other computers is kept in the settings.
const QString shareSection = QStringLiteral("ApplicationSettings");
const QString shareKey = QStringLiteral("SyncFolder");

QString sharedFolder() {
    return forms::GetSetting(memo::applicationName, shareSection, shareKey);
}

// memo --sync-folder DIR: the folder is kept in the settings, and the memo
// that runs on this program folder, if any, takes it at once; one started
// later takes it at its start.
int chooseSharedFolder(const QString& given) {
    const QString folder = given.isEmpty() ? QString() : QFileInfo(given).absoluteFilePath();
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        say(stderr, QStringLiteral("memo : le dossier « %1 » est introuvable.").arg(folder));
        return 1;
    }
    try {
        forms::SaveSetting(memo::applicationName, shareSection, shareKey, folder);
    } catch (const vb::Error& error) {
        say(stderr, QStringLiteral("memo : ") + error.description());
        return 1;
    }
    SingleInstance instance(vb::App::Path());
    if (instance.ask(SingleInstance::Share) == SingleInstance::Undelivered) {
        say(stderr, instance.problem());
        return 1;
    }
    say(stdout, folder.isEmpty()
                    ? QStringLiteral("Les mémos ne sont plus partagés.")
                    : QStringLiteral("Les mémos sont partagés par le dossier « %1 ».").arg(folder));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // What needs no display comes first: it works from anywhere.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    const CommandLine command = CommandLine::parse(arguments);
    switch (command.action()) {
    case CommandLine::Wrong:
        say(stderr, command.problem());
        say(stderr, CommandLine::usage());
        return 2;
    case CommandLine::Help:
        say(stdout, CommandLine::help(copiesFolder()));
        return 0;
    case CommandLine::Restore:
        return restore(command.file());
    case CommandLine::Toggle:
        return askRunning(SingleInstance::Toggle);
    case CommandLine::Quit:
        return askRunning(SingleInstance::Quit);
    case CommandLine::Share:
        return chooseSharedFolder(command.file());
    case CommandLine::Start:
    case CommandLine::Tray:
        break;
    }
    // The window places itself and slides, which a Wayland client cannot do:
    // it goes through the X11 compatibility, which a Wayland desktop may
    // leave out.
    if (forms::X11::chosen() && qEnvironmentVariableIsEmpty("DISPLAY") &&
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fputs("memo : ce bureau Wayland n'offre pas d'affichage X11 (DISPLAY n'est pas "
                   "défini) ; memo a besoin de XWayland ou d'un serveur X : installez le paquet "
                   "xwayland (apt install xwayland), activez XWayland dans les réglages du "
                   "bureau, puis ouvrez une nouvelle session.\n",
                   stderr);
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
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
    // memo --tray leaves a running memo as it is.
    const bool iconOnly = command.action() == CommandLine::Tray;
    SingleInstance instance(vb::App::Path());
    // The store is closed, its journal written back into it, before the lock
    // goes with `instance`: a command that waits for this memo's end (memo
    // --quit, then --restore) finds the store whole and alone.
    struct StoreCloser {
        ~StoreCloser() {
            if (Memo::cnxMemo)
                Memo::cnxMemo->Close();
        }
    } storeCloser;
    const SingleInstance::Outcome outcome = instance.claim(!iconOnly);
    switch (outcome) {
    case SingleInstance::HandedOver:
    case SingleInstance::Running:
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
    window.setStartHidden(iconOnly);
    CommandHandlers::attach(window);
    QObject::connect(&window, &forms::Form::unloaded, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // memo --quit, --toggle or a later start while the greeting waits for the
    // user: taken once the window is up, since nothing is there to close,
    // show or hide before.
    bool quitAsked = false;
    int togglesAsked = 0;
    bool showAsked = false;
    QObject::connect(&instance, &SingleInstance::quitRequested, &window, [&window, &quitAsked] {
        if (window.Presented())
            window.closeFromOutside();
        else
            quitAsked = true;
    });
    QObject::connect(&instance, &SingleInstance::toggleRequested, &window,
                     [&window, &togglesAsked] {
                         if (window.Presented())
                             window.toggle();
                         else
                             ++togglesAsked;
                     });
    QObject::connect(&instance, &SingleInstance::showRequested, &window, [&window, &showAsked] {
        if (window.Presented())
            window.bringForward();
        else
            showAsked = true;
    });
    window.load();
    // The load handler reported why it stopped before presenting the window:
    // nothing is left for the user to reach.
    if (!window.Presented()) {
        // Once the remembered positions were taken, end as a close from outside
        // would, so that a position the store no longer has (left by a run that
        // never unloaded) is not tried again at every start. Before that, the
        // settings stay as they were. An error of the unload handler goes to
        // the error box, as at any close from outside.
        if (window.PositionsRead())
            window.closeFromOutside();
        return 1;
    }
    // The store has passed its checks at opening: the day's copy holds it as
    // it is now, before anything is changed in it, and is written meanwhile
    // without holding up the window. It ends before the store is closed.
    // Damage that its check finds stops the writes once the edit being typed
    // has joined the rest, and is told once.
    DayCopy dayCopy(StoreBackup(), *Memo::cnxMemo, QDate::currentDate(),
                    {[&window] { window.savePendingEdit(); },
                     [](const QString& notice) { AfficheErreur(notice); }});
    if (quitAsked) {
        window.closeFromOutside();
        return 0;
    }
    // What was asked meanwhile, in the order a user would have seen it: the
    // window shown, then each show or hide.
    if (showAsked)
        window.bringForward();
    for (int toggle = 0; toggle < togglesAsked; ++toggle)
        window.toggle();
    // From here on an ending signal, the session manager's request to quit and
    // the loss of the display close the window, and its unload handler saves
    // what must be kept; before, there is nothing to save yet.
    SignalCloser closer(&window);
    SessionEnd sessionEnd(&window);
    // Sharing with other computers, when a folder is chosen: ends before the
    // store is closed.
    SyncService sharing(Memo::cnxMemo, vb::App::Path() + QStringLiteral("/Memo.mdb"));
    sharing.setEditedMemo([&window] { return window.memoBeingEdited(); });
    sharing.setBusy([] { return QApplication::activeModalWidget() != nullptr; });
    // A dialog closing gives the focus back: what waited for it is applied.
    QObject::connect(&application, &QGuiApplication::focusWindowChanged, &sharing,
                     [&sharing] { sharing.resume(); });
    QObject::connect(&sharing, &SyncService::changedElsewhere, &window,
                     [&window] { window.refreshKeepingSelection(); });
    QObject::connect(&sharing, &SyncService::problem, &window,
                     [](const QString& text) { AfficheErreur(text); });
    const auto takeSharedFolder = [&sharing] {
        QString folder;
        try {
            folder = sharedFolder();
        } catch (const vb::Error& error) {
            AfficheErreur(error.description());
            return;
        }
        if (folder != sharing.folder() || (folder.isEmpty() && sharing.engine() == nullptr))
            sharing.choose(folder);
    };
    QObject::connect(&instance, &SingleInstance::shareRequested, &window, takeSharedFolder);
    takeSharedFolder();
    const int status = application.exec();
    vb::PooledThreads::end();
    return status;
}

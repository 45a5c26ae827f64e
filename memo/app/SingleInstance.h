#pragma once

#include "app/ProgramLock.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class HeldConnection;
class QSocketNotifier;

// One program per program folder. The guard is the lock beside the store
// (ProgramLock); the start that holds it listens on a local socket, named
// after its program folder, through which a later start that finds the lock
// taken asks it to show its window, then ends; the commands --toggle and
// --quit ask it the same way. The socket is in a folder that only the user
// can reach ($XDG_RUNTIME_DIR/Tarvelle, or /tmp/Tarvelle-<uid> without one);
// when that folder is not safe, or nobody answers there, the later start ends
// all the same, saying that memo already runs.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum Outcome {
        First,       // this start holds the lock and goes on
        HandedOver,  // the running program was asked to show its window
        Running,     // a program runs, and was asked nothing (claim(false))
        Unreachable, // a running program holds the lock, and cannot be asked
        Refused,     // the lock cannot be taken: this start ends
        Unguarded,   // the program folder takes no writing, so no lock: this start
                     // goes on, and the store's opening refuses that folder
    };

    // What a later start or a command asks the running program.
    enum Request { Show, Toggle, Quit, Share };
    // How a request sent by ask() went.
    enum Delivery {
        Delivered,   // taken by the running program
        NotRunning,  // no program runs on this program folder
        Undelivered, // one runs, and could not be asked; problem() says why
    };

    // The connections that may be held at once; beyond, the oldest is dropped.
    static constexpr int heldConnections = 16;

    explicit SingleInstance(const QString& programFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or hands over to its holder (asking it to show its
    // window, unless showRunning is false); needs no application object.
    Outcome claim(bool showRunning = true);
    // Sends the request to the program that runs on this program folder,
    // never taking the lock nor making a file beside the store; needs no
    // application object.
    Delivery ask(Request what);
    // Waits, at most that long, until no program holds the lock: true once
    // none does.
    bool waitForEnd(int milliseconds);
    // Once the application object exists, after claim() gave First: takes the
    // requests of later starts. False when it cannot.
    bool listen();
    // Why claim() or listen() did not go as hoped, in French, one line.
    QString problem() const { return why; }

    QString socketPath() const;
    // The folder of the sockets, as the environment names it now; an instance
    // keeps the one named when it was made.
    static QString folder();
    // The request that a later start sends; requestFor() gives each one.
    // Nothing is read from a connection beyond the first of them.
    static const QByteArray request;
    static QByteArray requestFor(Request what);
    // What the running program answers once it has taken the request: until
    // then the later start cannot tell a request taken from one dropped.
    static const QByteArray answer;

signals:
    // A later start asked for the window.
    void showRequested();
    // memo --toggle: the window shown or hidden, as by a click on the icon.
    void toggleRequested();
    // memo --quit: the program ends, as when its window is closed from outside.
    void quitRequested();
    // memo --sync-folder: the shared folder's setting changed.
    void shareRequested();

private:
    bool makeFolder();
    bool sendRequest(const QByteArray& text, int answerWait);
    void stopListening();
    void takeConnections();
    void pauseListening();
    void hold(int descriptor);
    void read(HeldConnection* socket, QByteArray* received);

    QString programFolder;
    QString base;
    ProgramLock lock;
    int listener = -1;
    QSocketNotifier* notifier = nullptr;
    bool paused = false;
    QList<QPointer<HeldConnection>> held;
    QString why;
};

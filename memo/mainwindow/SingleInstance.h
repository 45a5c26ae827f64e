#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// One program per program folder: two would save over each other's edits in
// the one store beside them. The first start holds a lock named after its
// folder and listens on a local socket beside the lock; a later start finds
// the lock taken, asks the holder to show its window, and ends. Lock and
// socket are in a folder of the user's runtime folder that only the user can
// reach ($XDG_RUNTIME_DIR/Tarvelle, or /tmp/Tarvelle-<uid> without one). The
// kernel drops the lock with the process that held it, and the next holder
// replaces the socket left behind, so that a killed program never stops the
// next start.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum Outcome {
        First,       // this start holds the lock and goes on
        HandedOver,  // the running program was asked to show its window
        Unreachable, // a running program holds the lock but takes no request
        Unguarded,   // no lock could be taken: this start goes on alone
    };

    explicit SingleInstance(const QString& programFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or hands over to its holder; needs no application object.
    Outcome claim();
    // Once the application object exists, after claim() gave First: takes the
    // requests of later starts. False when it cannot.
    bool listen();
    // Why claim() or listen() did not go as hoped, in French, one line.
    QString problem() const { return why; }

    QString lockPath() const;
    QString socketPath() const;
    // The folder of the locks and sockets, as the environment names it now;
    // an instance keeps the one named when it was made.
    static QString folder();
    // The one request that a later start sends, and all that is read from it.
    static const QByteArray request;

signals:
    // A later start asked for the window.
    void showRequested();

private:
    bool makeFolder();
    bool tryLock();
    bool sendRequest();
    void takeConnections();
    void read(QLocalSocket* socket, QByteArray* received);

    QString programFolder;
    QString base;
    int lockDescriptor = -1;
    QLocalServer* server = nullptr;
    QString why;
};

#include "sync/SyncService.h"

#include "runtime/Error.h"
#include "sync/SyncChange.h"

#include <QDir>
#include <QFileInfo>

SyncService::SyncService(std::shared_ptr<ado::Connection> connection, const QString& file,
                         QObject* parent)
    : QObject(parent), store(std::move(connection)), storeFile(file) {
    for (QTimer* timer : {&sendTimer, &receiveTimer}) {
        timer->setSingleShot(true);
        timer->setInterval(settleMilliseconds);
    }
    connect(&sendTimer, &QTimer::timeout, this, &SyncService::sendNow);
    connect(&receiveTimer, &QTimer::timeout, this, &SyncService::receiveNow);
    // The store's journal takes every commit, by this program or another.
    connect(&storeWatch, &QFileSystemWatcher::fileChanged, this, &SyncService::storeWritten);
    connect(&folderWatch, &QFileSystemWatcher::directoryChanged, this, &SyncService::folderChanged);
}

// The program or the session ends: what was saved last goes now, not at the
// next start.
SyncService::~SyncService() {
    sendTimer.stop();
    receiveTimer.stop();
    if (running)
        running->send();
}

void SyncService::choose(const QString& folder) {
    sendTimer.stop();
    receiveTimer.stop();
    running.reset();
    for (QFileSystemWatcher* watch : {&storeWatch, &folderWatch})
        if (!watch->files().isEmpty() || !watch->directories().isEmpty())
            watch->removePaths(watch->files() + watch->directories());
    chosen = folder;
    if (folder.isEmpty()) {
        try {
            SyncEngine::stop(store);
        } catch (const vb::Error& error) {
            emit problem(QStringLiteral("Le partage des mémos n'a pas pu être arrêté : %1")
                             .arg(error.description()));
        }
        return;
    }
    running = std::make_unique<SyncEngine>(store, folder);
    storeWatch.addPaths({storeFile, storeFile + QStringLiteral("-wal")});
    watchFolder();
    // What the folder received while the program was not running; the memo
    // being typed waits for its edit to be saved.
    running->hold(editedMemo ? editedMemo() : 0);
    running->start();
    ownWorkDone();
    tell();
    emit changedElsewhere();
}

void SyncService::watchFolder() {
    QStringList wanted{chosen};
    const QDir root(chosen);
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (SyncChange::isComputerId(name))
            wanted << root.filePath(name);
    for (const QString& path : wanted)
        if (!folderWatch.directories().contains(path) && QFileInfo(path).isDir())
            folderWatch.addPath(path);
}

void SyncService::storeWritten() {
    if (running)
        sendTimer.start();
}

void SyncService::folderChanged() {
    if (running)
        receiveTimer.start();
}

void SyncService::sendNow() {
    if (!running)
        return;
    // The engine's own commits are told by the watch too: nothing to send.
    if (journalStamp() == afterOwnWork && !receiveOwed)
        return;
    // A journal replaced meanwhile is watched again.
    for (const QString& path : {storeFile, storeFile + QStringLiteral("-wal")})
        if (!storeWatch.files().contains(path) && QFileInfo::exists(path))
            storeWatch.addPath(path);
    running->send();
    ownWorkDone();
    // A change that waited for an edit to be saved may go in now.
    receiveNow();
    if (refreshOwed && !(editedMemo && editedMemo() != 0)) {
        refreshOwed = false;
        emit changedElsewhere();
    }
}

void SyncService::receiveNow() {
    if (!running)
        return;
    // Applying waits for the dialog: its closing, or the next event, resumes.
    if (busy && busy()) {
        receiveOwed = true;
        return;
    }
    receiveOwed = false;
    watchFolder();
    const qint32 edited = editedMemo ? editedMemo() : 0;
    running->hold(edited);
    const int applied = running->receive();
    ownWorkDone();
    tell();
    if (applied == 0)
        return;
    if (edited != 0)
        refreshOwed = true;
    else
        emit changedElsewhere();
}

void SyncService::tell() {
    for (const QString& text : running->takeReports())
        emit problem(text);
}

void SyncService::resume() {
    if (running && receiveOwed)
        receiveTimer.start();
}

QList<qint64> SyncService::journalStamp() const {
    QList<qint64> stamp;
    for (const QString& path : {storeFile, storeFile + QStringLiteral("-wal")}) {
        const QFileInfo info(path);
        stamp << (info.exists() ? info.size() : -1)
              << (info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1);
    }
    return stamp;
}

void SyncService::ownWorkDone() {
    afterOwnWork = journalStamp();
}

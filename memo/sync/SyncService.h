#pragma once

#include "data/ado/Connection.h"
#include "sync/SyncEngine.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

// Sharing while the program runs: what the store commits is sent shortly
// after, and what arrives in the folder is applied shortly after it arrives.
// Both are told by the system (inotify), never looked for: an idle program
// is never woken.
class SyncService : public QObject {
    Q_OBJECT
public:
    // Waits after a change before acting, so that a burst is taken at once.
    static constexpr int settleMilliseconds = 150;

    SyncService(std::shared_ptr<ado::Connection> store, const QString& storeFile,
                QObject* parent = nullptr);
    ~SyncService() override;

    // The memo whose edit is being typed, 0 for none: changes from elsewhere
    // to it wait, and the lists are refreshed only once no edit is typed.
    void setEditedMemo(std::function<qint32()> edited) { editedMemo = std::move(edited); }
    // Whether applying must wait (a dialog is open over the window).
    void setBusy(std::function<bool()> isBusy) { busy = std::move(isBusy); }

    // Shares through `folder` from now on; an empty one stops sharing.
    void choose(const QString& folder);
    QString folder() const { return chosen; }
    // What arrived while applying had to wait is applied now (a dialog closed).
    void resume();
    SyncEngine* engine() const { return running.get(); }

signals:
    // What other computers saved is in the store: the lists are to be read again.
    void changedElsewhere();
    // Something could not be read or written, in French, once.
    void problem(const QString& text);

private:
    void watchFolder();
    void storeWritten();
    void folderChanged();
    void sendNow();
    void receiveNow();
    void tell();
    // The store's files as they are now: the same after the engine's own
    // work means no one else wrote since.
    QList<qint64> journalStamp() const;
    void ownWorkDone();

    std::shared_ptr<ado::Connection> store;
    QString storeFile;
    QString chosen;
    std::unique_ptr<SyncEngine> running;
    QFileSystemWatcher storeWatch;
    QFileSystemWatcher folderWatch;
    QTimer sendTimer;
    QTimer receiveTimer;
    std::function<qint32()> editedMemo;
    std::function<bool()> busy;
    bool refreshOwed = false;
    bool receiveOwed = false;
    QList<qint64> afterOwnWork;
};

#pragma once

#include "data/ado/Connection.h"
#include "sync/SyncBatch.h"
#include "sync/SyncChange.h"
#include "sync/SyncFolder.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// Keeps a memo store in step with the others that share a folder: sends the
// changes captured in the store as batches of this computer's, and applies
// the other computers' batches, one transaction each.
class SyncEngine {
public:
    struct Options {
        // How this computer's conflict copies name it elsewhere.
        QString computerName;
        // The time a change is made at; the system's clock by default.
        std::function<QDateTime()> clock;
    };

    SyncEngine(std::shared_ptr<ado::Connection> store, const QString& folder, Options options = {});

    // Turns the capture on (drawing this computer's identifier the first
    // time), reads what the folder holds, then sends what the store holds
    // that the folder does not. False when the store could not be written.
    bool start();
    // Turns the capture off and forgets what was shared; the computer's
    // identifier and its counts stay, so that it never reuses a number.
    static void stop(const std::shared_ptr<ado::Connection>& store);

    // The first step of sending: the outbox becomes changes and batches, in
    // one transaction. The number of changes made.
    int capture();
    // The second: each batch not yet in the folder is written there. False
    // when one could not be (reported).
    bool writePending();
    // Both steps.
    bool send();
    // Applies every batch of the other computers that can be now; the number
    // of batches applied.
    int receive();

    // The memo being edited, whose changes from elsewhere wait until its edit
    // is saved; 0 for none.
    void hold(qint32 localMemo) { heldMemo = localMemo; }

    // What went wrong since the last call, in French, each thing once.
    QStringList takeReports();

    QString computerId() const { return poste; }
    const SyncFolder& folder() const { return shared; }

private:
    enum class Outcome { applied, waiting, refused };

    struct Mapping {
        QString idGlobal;
        QString genre;
        QString objet;
        qint32 idLocal = 0;
        QString tete;
        QString empreinte;
    };

    void report(const QString& key, const QString& text);
    void forget(const QString& kind);
    bool loadComputer();
    int captureInside();
    int batchMade();
    void captureRecord(const QString& genre, qint32 local);
    void captureDeletion(const QString& idGlobal);
    SyncChange newChange(const QString& genre, const QString& objet, const QString& parent,
                         const QString& branche, const QJsonObject& etat);
    void keep(const SyncChange& change);
    std::optional<QJsonObject> readState(const QString& genre, qint32 local);
    QString themeGlobal(qint32 localTheme);
    QList<Mapping> mappings(const QString& where, const vb::VariantArray& values);
    std::optional<Mapping> mapping(const QString& idGlobal);
    void saveMapping(const Mapping& map);
    QList<SyncChange> changesOf(const QString& objet);
    QList<SyncChange> loadChanges(const QString& column, const QString& key);
    std::optional<SyncChange> change(const QString& id);
    bool exists(const QString& table, const QString& key, qint32 id);

    Outcome apply(const SyncBatch& batch, QString* why);
    bool showTheme(const QString& objet, QStringList* deletedThemes);
    bool showMemo(const QString& objet);
    void showAside();
    void mergeTwins();
    struct ListSizes {
        qint64 memos = 0;
        qint64 themes = 0;
    };
    std::optional<ListSizes> listSizes();
    std::optional<qint32> localTheme(const QString& themeGlobal, const QString& name);
    std::optional<qint32> freeId(const QString& table, const QString& key);

    std::shared_ptr<ado::Connection> store;
    SyncFolder shared;
    QString computerName;
    std::function<QDateTime()> clock;
    QString poste;
    qint64 compteur = 0;
    qint64 lot = 0;
    QList<SyncChange> made;
    QSet<QString> aside;
    // The lists' sizes after the last pass that found something aside.
    std::optional<ListSizes> asideSizes;
    bool holding = false;
    qint32 heldMemo = 0;
    QSet<QString> reported;
    QStringList reports;
};

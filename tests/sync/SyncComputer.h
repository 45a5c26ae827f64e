#pragma once

#include "data/ado/Connection.h"
#include "sync/SyncEngine.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>

// One computer for the tests: a program folder of its own with a fresh store,
// written through the program's stored queries, its engine on a shared folder
// and a clock of its own that moves a minute at each change.
class SyncComputer {
public:
    SyncComputer(const QString& programFolder, const QString& name, const QString& shared,
                 const QDateTime& clockStart = QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC),
                 bool newStore = true);
    // The store a computer left in `programFolder`, opened again.
    static std::unique_ptr<SyncComputer> reopen(const QString& programFolder, const QString& name,
                                                const QString& shared);

    qint32 addTheme(const QString& name);
    qint32 addMemo(qint32 theme, const QString& title, const QString& content);
    void edit(qint32 memo, const QString& content);
    void renameMemo(qint32 memo, const QString& title);
    void renameTheme(qint32 theme, const QString& name);
    void moveMemo(qint32 memo, qint32 theme);
    void deleteMemo(qint32 memo);
    // Its memos first, as the program deletes a theme.
    void deleteTheme(qint32 theme);

    // The first memo and theme of that title or name, 0 when there is none.
    qint32 memo(const QString& title) const;
    qint32 theme(const QString& name) const;
    QString content(const QString& title) const;

    // Every theme and memo, "theme" or "theme/title=content", sorted: what the
    // computers must agree on.
    QStringList shown() const;
    // The count of rows of a table of the store.
    int count(const QString& table) const;

    // The engine as a start of the program makes it, started.
    void start();
    // As a program ending at this point, then started again: its connection
    // and engine are new.
    void restart();
    void send() { engine->send(); }
    int receive() { return engine->receive(); }

    QString storePath() const { return folder + QStringLiteral("/Memo.mdb"); }

    QString folder;
    QString name;
    QString shared;
    QDateTime now;
    std::shared_ptr<ado::Connection> connection;
    std::unique_ptr<SyncEngine> engine;
};

// Every computer sends, then every one reads, until nothing more moves.
void exchange(const QList<SyncComputer*>& computers);

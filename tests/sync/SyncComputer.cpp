/*
 * Plays one computer of the tests: changes go through the stored queries on the open connection,
 * while look-ups read the store file by its path through RawStore. Methods that change something
 * move the clock a minute first, so the engine dates the change with the new time. The engine does
 * not exist until start(), restart() or reopen() makes it, so send() and receive() need one of
 * these before them, whereas the changes and look-ups do not.
 */
#include "SyncComputer.h"

#include "data/MemoStore.h"
#include "data/clsDataSource.h"
#include "runtime/Conversions.h"
#include "support/RawStore.h"
#include "support/StoreConnection.h"

#include <QDir>
#include <gtest/gtest.h>

SyncComputer::SyncComputer(const QString& programFolder, const QString& computerName,
                           const QString& sharedFolder, const QDateTime& clockStart, bool newStore)
    : folder(programFolder), name(computerName), shared(sharedFolder), now(clockStart) {
    QDir().mkpath(folder);
    QString error;
    // Without newStore the file already in the folder is opened as it is. A failed creation is
    // noted as a test failure but does not stop the constructor, since a fatal assertion cannot be
    // used in one.
    if (newStore) {
        EXPECT_TRUE(MemoStore::createEmpty(storePath(), &error)) << error.toStdString();
    }
    connection = StoreConnection::open(folder);
}

std::unique_ptr<SyncComputer> SyncComputer::reopen(const QString& programFolder,
                                                   const QString& computerName,
                                                   const QString& sharedFolder) {
    // The clock begins at 09:00 on 2 December 2026, a day after the default start, so changes made
    // from here are dated after those of a computer that ran for less than a day.
    auto computer =
        std::make_unique<SyncComputer>(programFolder, computerName, sharedFolder,
                                       QDateTime(QDate(2026, 12, 2), QTime(9, 0), Qt::UTC), false);
    SyncEngine::Options options;
    options.computerName = computerName;
    // The raw pointer stays valid because the computer owns the engine that holds this clock. The
    // engine is made but not started here, unlike in start().
    options.clock = [raw = computer.get()] { return raw->now; };
    computer->engine = std::make_unique<SyncEngine>(computer->connection, sharedFolder, options);
    return computer;
}

namespace {
// Takes the first column of the first row, or 0 when there is none. The callers sort by Rang
// downwards, so they rely on a new row having the highest Rang.
qint32 lastIdOf(const std::shared_ptr<ado::Connection>& connection, const QString& sql) {
    const auto records = connection->Execute(sql);
    return records->Eof() ? 0 : vb::CLng(records->Fields().Item(0).Value());
}
} // namespace

qint32 SyncComputer::addTheme(const QString& theme) {
    now = now.addSecs(60);
    clsDataSource source;
    source.setConnect(connection);
    source.Ecrire(QStringLiteral("sp_Theme_Insert"), {theme});
    return lastIdOf(connection, QStringLiteral("SELECT IdTheme FROM Themes ORDER BY Rang DESC"));
}

qint32 SyncComputer::addMemo(qint32 theme, const QString& title, const QString& content) {
    now = now.addSecs(60);
    clsDataSource source;
    source.setConnect(connection);
    // Identifiers are passed as 16-bit integers, so they must not exceed 32767; a larger one would
    // arrive as a different number.
    source.Ecrire(QStringLiteral("sp_Memo_Insert"), {qint16(theme), title, content});
    return lastIdOf(connection, QStringLiteral("SELECT IdMemo FROM Memos ORDER BY Rang DESC"));
}

void SyncComputer::edit(qint32 memo, const QString& content) {
    now = now.addSecs(60);
    clsDataSource source;
    source.setConnect(connection);
    // Values are matched by position: the new text comes first and the memo's identifier last, as
    // in the other updates here.
    source.Ecrire(QStringLiteral("sp_Memo_Upd_Contenu"), {content, qint16(memo)});
}

void SyncComputer::renameMemo(qint32 memo, const QString& title) {
    now = now.addSecs(60);
    clsDataSource source;
    source.setConnect(connection);
    source.Ecrire(QStringLiteral("sp_Memo_Rename"), {title, qint16(memo)});
}

void SyncComputer::renameTheme(qint32 theme, const QString& themeName) {
    now = now.addSecs(60);
    clsDataSource source;
    source.setConnect(connection);
    source.Ecrire(QStringLiteral("sp_Theme_Rename"), {themeName, qint16(theme)});
}

void SyncComputer::moveMemo(qint32 memo, qint32 theme) {
    now = now.addSecs(60);
    clsDataSource source;
    source.setConnect(connection);
    source.Ecrire(QStringLiteral("sp_Memo_ChangeTheme"), {qint16(theme), qint16(memo)});
}

void SyncComputer::deleteMemo(qint32 memo) {
    now = now.addSecs(60);
    clsDataSource source;
    source.setConnect(connection);
    source.Ecrire(QStringLiteral("sp_Memo_Delete"), {qint16(memo)});
}

void SyncComputer::deleteTheme(qint32 theme) {
    now = now.addSecs(60);
    clsDataSource source;
    source.setConnect(connection);
    // One transaction holds both deletions, so another reader of the store cannot see the theme
    // without its memos or the memos gone from a theme still there.
    connection->BeginTrans();
    source.Ecrire(QStringLiteral("sp_Theme_DeleteMemos"), {qint16(theme)});
    source.Ecrire(QStringLiteral("sp_Theme_Delete"), {qint16(theme)});
    connection->CommitTrans();
}

qint32 SyncComputer::memo(const QString& title) const {
    return RawStore::value(storePath(),
                           QStringLiteral("SELECT IdMemo FROM Memos WHERE NomMemo = ?1 ORDER BY "
                                          "IdMemo"),
                           {title})
        .toInt();
}

qint32 SyncComputer::theme(const QString& themeName) const {
    return RawStore::value(storePath(),
                           QStringLiteral("SELECT IdTheme FROM Themes WHERE NomTheme = ?1 ORDER "
                                          "BY IdTheme"),
                           {themeName})
        .toInt();
}

QString SyncComputer::content(const QString& title) const {
    return RawStore::value(storePath(), QStringLiteral("SELECT Memo FROM Memos WHERE NomMemo = ?1"),
                           {title});
}

QStringList SyncComputer::shown() const {
    // The rows are joined with character 30, a control character, so that commas, spaces or line
    // breaks in a memo do not split it. Skipping empty parts makes an empty store give an empty
    // list.
    QStringList rows =
        RawStore::value(storePath(),
                        QStringLiteral("SELECT group_concat(line, char(30)) FROM (SELECT NomTheme "
                                       "AS line FROM Themes UNION ALL SELECT t.NomTheme || '/' || "
                                       "m.NomMemo || '=' || m.Memo FROM Memos m JOIN Themes t "
                                       "USING (IdTheme))"))
            .split(QChar(30), Qt::SkipEmptyParts);
    // Sorted here because the query sets no order and local identifiers may differ between
    // computers with the same memos.
    rows.sort();
    return rows;
}

int SyncComputer::count(const QString& table) const {
    return RawStore::value(storePath(), QStringLiteral("SELECT count(*) FROM %1").arg(table))
        .toInt();
}

void SyncComputer::start() {
    SyncEngine::Options options;
    options.computerName = name;
    // The clock reads now at each call, so a test that changes it later affects the running
    // engine. It holds this object's address, so the object must stay where it is.
    options.clock = [this] { return now; };
    // The shared folder is read at this point: a test that changes shared sees it take effect at
    // the next start.
    engine = std::make_unique<SyncEngine>(connection, shared, options);
    EXPECT_TRUE(engine->start());
}

void SyncComputer::restart() {
    // The engine goes before the connection it was given, and neither captures nor sends here, so
    // unsent changes stay in the store for the new engine.
    engine.reset();
    connection.reset();
    connection = StoreConnection::open(folder);
    start();
}

// Everyone sends before anyone reads, so changes made in the same round cross each other. A round
// in which nothing was received ends the loop; after four rounds it returns anyway, and the
// caller's checks show whether the computers agree.
void exchange(const QList<SyncComputer*>& computers) {
    for (int round = 0; round < 4; ++round) {
        int moved = 0;
        for (SyncComputer* computer : computers)
            computer->send();
        for (SyncComputer* computer : computers)
            moved += computer->receive();
        if (moved == 0)
            return;
    }
}

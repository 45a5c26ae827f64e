// The search over every memo: the full-text index that the store keeps with
// its rows, filled on the way up from the first layout, refused when it has
// been tampered with, and searched with whatever a user may type.

#include "StoreFileFixture.h"

#include "data/MemoStore.h"
#include "data/SearchText.h"
#include "data/StoreBackup.h"
#include "data/StoreVersions.h"
#include "data/clsDataSource.h"
#include "runtime/Error.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <sqlite3.h>

namespace {

// Gives each test the means to make a store, fill it and search it. There is no common set-up: a
// test first makes a store of the layout it needs, then sets connection, which search(), count()
// and write() use.
class MemoSearch : public StoreFileFixture {
protected:
    // A store as the program of the first layout made it, with a few memos.
    void createFirstLayoutStore() const {
        // The steps and queries come from the program's own description of version 1.
        const StoreVersion* first = StoreVersions::find(1);
        ASSERT_NE(first, nullptr);
        // The journal mode is set before BEGIN, since SQLite cannot switch to or from WAL inside a
        // transaction.
        QString sql = QStringLiteral("PRAGMA application_id = %1; PRAGMA user_version = 1; "
                                     "PRAGMA journal_mode = WAL; BEGIN;")
                          .arg(MemoStore::applicationId);
        // The steps run before the queries are inserted, because the table that receives them has
        // to exist.
        for (const QString& step : first->steps)
            sql += step + QLatin1Char(';');
        // Quotes are doubled for the SQL literal, so 'a' is written ''a''. Both values go in
        // through one arg() call, so that a %1 inside a query's own text is not replaced in turn.
        for (const auto& [name, text] : first->queries)
            sql += QStringLiteral("INSERT INTO Requetes VALUES ('%1', '%2');")
                       .arg(name, QString(text).replace(QLatin1Char('\''), QStringLiteral("''")));
        sql += QStringLiteral("COMMIT;");
        RawStore::exec(storePath(), sql);
    }

    // Two themes, three memos, accents and case as French memos have them.
    void fill() const {
        // The words are chosen for the searches below: "ÉTÉ" in capitals, "œufs" with its
        // ligature, and "budget" and "train" in one memo each.
        RawStore::exec(
            storePath(),
            QStringLiteral("INSERT INTO Themes VALUES (1, 'Travail', 1), (2, 'Été', 2);"
                           "INSERT INTO Memos VALUES (1, 1, 'Réunion de lundi', 'Ordre du jour : "
                           "budget, congés', '2001-01-01 00:00:00', '2001-01-01 00:00:00', 1),"
                           "(2, 2, 'Vacances', 'Partir en ÉTÉ à la mer, réserver le train', "
                           "'2001-01-01 00:00:00', '2001-01-01 00:00:00', 2),"
                           "(3, 2, 'Courses', 'pain, lait, œufs', '2001-01-01 00:00:00', "
                           "'2001-01-01 00:00:00', 3)"));
    }

    // The identifiers of the memos that `typed` finds, best first.
    QList<qint32> search(const QString& typed) const {
        clsDataSource source;
        source.setConnect(connection);
        // What is typed never reaches the query as it is: matchExpression() first turns it into a
        // full-text expression.
        const auto found = source.Lire(QStringLiteral("sp_Memo_Search"),
                                       {vb::Variant(SearchText::matchExpression(typed))});
        QList<qint32> ids;
        // A new result already stands on its first record, and an empty one is at its end at once,
        // which gives an empty list.
        while (!found->Eof()) {
            ids << found->Fields().Item(QStringLiteral("IdMemo")).Value().asLong();
            found->MoveNext();
        }
        return ids;
    }

    // Asks the count query with the same expression as search(), so the two answers can be
    // compared.
    qint32 count(const QString& typed) const {
        clsDataSource source;
        source.setConnect(connection);
        const auto found = source.Lire(QStringLiteral("sp_Memo_SearchCount"),
                                       {vb::Variant(SearchText::matchExpression(typed))});
        return found->Fields().Item(0).Value().asLong();
    }

    // The values go in the order in which the named query takes them.
    void write(const QString& query, const vb::VariantArray& values) const {
        clsDataSource source;
        source.setConnect(connection);
        source.Ecrire(query, values);
    }

    // Gives the description of the error that open() raises, or an empty text when the store
    // opens.
    QString openFailure() const {
        try {
            open();
        } catch (const vb::Error& error) {
            return error.description();
        }
        return QString();
    }

    std::shared_ptr<ado::Connection> connection;
};

TEST_F(MemoSearch, AFirstLayoutStoreIsBroughtUpWithEveryMemoInTheIndex) {
    createFirstLayoutStore();
    fill();
    // Opening is what upgrades the store. The lines after it look at the outcome.
    connection = open();
    EXPECT_EQ(RawStore::value(storePath(), "PRAGMA user_version"),
              QString::number(MemoStore::currentVersion()));
    // Case and accents folded both ways, words matched from their start.
    EXPECT_EQ(search(QStringLiteral("reunion")), QList<qint32>{1});
    EXPECT_EQ(search(QStringLiteral("RÉU")), QList<qint32>{1});
    EXPECT_EQ(search(QStringLiteral("ete")), QList<qint32>{2});
    // The ligature is a letter of its own and is not split: "oeufs" finds nothing, while "œu"
    // finds memo 3.
    EXPECT_EQ(search(QStringLiteral("oeufs")), QList<qint32>{});
    EXPECT_EQ(search(QStringLiteral("œu")), QList<qint32>{3});
    // Every word must match, in the title or the content.
    EXPECT_EQ(search(QStringLiteral("vacances train")), QList<qint32>{2});
    // Each word is in some memo, "vacances" in 2 and "budget" in 1, but no memo has both.
    EXPECT_EQ(search(QStringLiteral("vacances budget")), QList<qint32>{});
    // "union" ends the word "Réunion" but starts no word.
    EXPECT_EQ(search(QStringLiteral("union")), QList<qint32>{});
    // The rows are what they were; the day's copy holds the first layout.
    EXPECT_EQ(RawStore::value(storePath(), "SELECT group_concat(NomMemo, '|') FROM Memos"),
              QStringLiteral("Réunion de lundi|Vacances|Courses"));
    const QStringList copies = QDir(StoreBackup().folder()).entryList(QDir::Files);
    // Asserted, because first() below needs a file in the list.
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(RawStore::value(StoreBackup().folder() + QLatin1Char('/') + copies.first(),
                              "PRAGMA user_version"),
              QStringLiteral("1"));
}

TEST_F(MemoSearch, AKillAtAnyStepOfTheIndexsFillLeavesTheFirstLayoutWholeOrTheSecond) {
    createFirstLayoutStore();
    fill();
    // Enough memos for the index to take pages of its own.
    RawStore::exec(storePath(),
                   "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < "
                   "2000) INSERT INTO Memos SELECT i, 1 + i % 2, 'Note ' || i, 'texte ' || i || "
                   "' pour la réunion', '2001-01-01 00:00:00', '2001-01-01 00:00:00', i FROM n");
    // reset() puts back only these bytes and removes the -wal and -shm files, so the whole store
    // has to be in the main file at this point.
    const QByteArray first = TempFolder::read(storePath());
    // One text made of every memo's number, title and content, to compare after each kill.
    const QString rows = RawStore::value(storePath(), "SELECT group_concat(IdMemo || NomMemo || "
                                                      "Memo, '|') FROM Memos");
    // Runs the upgrade in a process of its own, because a kill ends the whole process. Without a
    // point it prints how many points there are. With one, it ends on reaching it.
    auto run = [this](const QStringList& point) {
        QProcess upgrader;
        upgrader.start(QStringLiteral(STOREUPGRADER_PATH),
                       QStringList{QStringLiteral("--shipped"), folder.path()} + point);
        EXPECT_TRUE(upgrader.waitForFinished(60000));
        return std::pair{upgrader.exitCode(), QString::fromUtf8(upgrader.readAllStandardOutput())};
    };
    // Brings back the same starting state before each run, so that point n means the same call
    // every time.
    auto reset = [&] {
        // A log left by the run before would be replayed onto the restored file.
        for (const char* suffix : {"-wal", "-shm"})
            QFile::remove(storePath() + QString::fromLatin1(suffix));
        folder.write(QStringLiteral("Memo.mdb"), first);
        // Otherwise a copy made by an earlier run would still be there, and the next upgrade would
        // start from a different state.
        QDir(StoreBackup::rootFolder()).removeRecursively();
    };
    reset();
    // The first run goes to its end and only counts the points that the loop then kills at one by
    // one.
    const auto [status, counted] = run({});
    ASSERT_EQ(status, 0);
    const int points = counted.trimmed().toInt();
    // Too few points would mean that the loop below tests next to nothing.
    ASSERT_GT(points, 5);
    int keptFirst = 0;
    for (int point = 1; point <= points; ++point) {
        SCOPED_TRACE(QStringLiteral("killed at %1 of %2").arg(point).arg(points).toStdString());
        reset();
        // 137 shows that the kill took place. A run that finished normally would give 0.
        EXPECT_EQ(run({QString::number(point)}).first, 137);
        // Reading the version opens the store, and SQLite then keeps from the log only what was
        // committed.
        const QString version = RawStore::value(storePath(), "PRAGMA user_version");
        EXPECT_TRUE(version == QStringLiteral("1") ||
                    version == QString::number(MemoStore::currentVersion()))
            << version.toStdString();
        // Adds 1 when the store is still in the first layout and 0 otherwise.
        keptFirst += version == QStringLiteral("1");
        EXPECT_EQ(RawStore::value(storePath(),
                                  "SELECT group_concat(IdMemo || NomMemo || Memo, '|') FROM Memos"),
                  rows);
        // The next start brings it up, its index whole.
        connection = open();
        // Memos 10 to 2000 are 1991, each with "réunion" in its text, and memo 1 has it in its
        // title: 1992 in all.
        EXPECT_EQ(count(QStringLiteral("réunion")), 1992);
        // Let go before the next round, whose reset() removes and rewrites the store's files.
        connection.reset();
    }
    // Some kills came before the upgrade's commit, some after it.
    EXPECT_GT(keptFirst, 0);
    EXPECT_LT(keptFirst, points);
}

TEST_F(MemoSearch, ATitleMatchComesBeforeAContentMatchAndTheExcerptShowsTheWord) {
    createStore();
    fill();
    // "train" is now in the content of memos 2 and 4 and in the title of memo 5.
    RawStore::exec(storePath(), "INSERT INTO Memos VALUES (4, 1, 'Notes', 'Le train de 8 h est "
                                "supprimé, prendre le bus', '2001-01-01 00:00:00', "
                                "'2001-01-01 00:00:00', 4), (5, 1, 'Train', 'horaires', "
                                "'2001-01-01 00:00:00', '2001-01-01 00:00:00', 5)");
    connection = open();
    const QList<qint32> found = search(QStringLiteral("train"));
    // Only the first place is checked. The order of the two content matches is left open.
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found.first(), 5);
    clsDataSource source;
    source.setConnect(connection);
    // "supp" begins a word of memo 4 alone, which belongs to theme 1, "Travail".
    const auto rows = source.Lire(QStringLiteral("sp_Memo_Search"),
                                  {vb::Variant(SearchText::matchExpression("supp"))});
    ASSERT_FALSE(rows->Eof());
    EXPECT_EQ(rows->Fields().Item(QStringLiteral("NomTheme")).Value().asString(),
              QStringLiteral("Travail"));
    // The excerpt has to hold the whole word, although only its beginning was typed.
    EXPECT_TRUE(rows->Fields()
                    .Item(QStringLiteral("Extrait"))
                    .Value()
                    .asString()
                    .contains(QStringLiteral("supprimé")));
}

TEST_F(MemoSearch, EveryWriteIsSeenAtOnceWhoeverMakesIt) {
    createStore();
    fill();
    connection = open();
    // The steps build on each other and must stay in this order. One with an empty change searches
    // for another word after the change before it.
    const struct {
        const char* what;
        std::function<void()> change;
        const char* typed;
        QList<qint32> expected;
    } steps[] = {
        {"renamed",
         [this] {
             // Memo 3 was "Courses". With the new title it joins memo 1, whose content already has
             // "budget".
             write("sp_Memo_Rename", {vb::Variant("Réunion budget"), 3});
         },
         "budget",
         {1, 3}},
        {"title no longer holds the old word", [] {}, "courses", {}},
        {"content saved",
         [this] {
             // Replaces the whole content of memo 2, so "kayak" comes in and "mer" goes out.
             write("sp_Memo_Upd_Contenu", {vb::Variant("kayak"), 2});
         },
         "kayak",
         {2}},
        {"old content gone", [] {}, "mer", {}},
        {"moved, still found",
         [this] {
             write("sp_Memo_ChangeTheme", {1, 2});
         },
         "kayak",
         {2}},
        {"deleted", [this] { write("sp_Memo_Delete", {2}); }, "kayak", {}},
        {"another program's insert",
         [this] {
             // Goes past the program's connection, so only the triggers kept in the store can
             // bring this row into the index.
             RawStore::exec(storePath(), "INSERT INTO Memos VALUES (9, 1, 'Piscine', 'mardi', "
                                         "'2001-01-01 00:00:00', '2001-01-01 00:00:00', 9)");
         },
         "piscine",
         {9}},
        {"another program's replace",
         [this] {
             // REPLACE removes the old row without firing delete triggers, unless
             // recursive_triggers is on. The old words must leave the index all the same, which
             // the search for "piscine" checks.
             RawStore::exec(storePath(),
                            "INSERT OR REPLACE INTO Memos VALUES (9, 1, 'Tennis', 'jeudi', "
                            "'2001-01-01 00:00:00', '2001-01-01 00:00:00', 9)");
         },
         "piscine",
         {}},
        {"replaced row's new words", [] {}, "tennis jeudi", {9}},
        {"theme and its memos deleted",
         [this] {
             // Memo 9, the one with "tennis", is in theme 1 and goes with the theme's memos.
             write("sp_Theme_DeleteMemos", {1});
             write("sp_Theme_Delete", {1});
         },
         "tennis",
         {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        QList<qint32> found = search(QString::fromUtf8(step.typed));
        // Results come best first, while the expected lists are in ascending order.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, step.expected);
    }
    // The index agrees with the rows after all of it.
    connection.reset();
    // With rank 1, the FTS5 check also compares the index with the rows of its content table, and
    // fails when they differ.
    RawStore::exec(storePath(), "INSERT INTO RechercheMemos (RechercheMemos, rank) VALUES "
                                "('integrity-check', 1)");
}

TEST_F(MemoSearch, WhateverIsTypedGivesResultsOrNoneAndNeverAnError) {
    createStore();
    fill();
    connection = open();
    // At least 1048576 characters, in which the only word is "réu", again and again between
    // operators. Memo 1 alone has a word that starts so.
    QString megabyte;
    while (megabyte.size() < 1024 * 1024)
        megabyte += QStringLiteral("réu \" * ( -");
    QString controls;
    // Covers 0x00 to 0x1F, so the typed text also holds null characters.
    for (char16_t c = 0; c < 0x20; ++c)
        controls += QChar(c);
    const struct {
        const char* what;
        QString typed;
        // A value of -1 marks a text without a single word, for which the expression itself must
        // be empty.
        qint32 expected; // memos found
    } cases[] = {
        {"an operator as a word", QStringLiteral("NEAR"), 0},
        {"NEAR group", QStringLiteral("NEAR(réunion lundi, 2)"), 0},
        {"unbalanced quote", QStringLiteral("\"réunion"), 1},
        {"quotes inside", QStringLiteral("ré\"union"), 0},
        {"star alone", QStringLiteral("*"), -1},
        {"star after a word", QStringLiteral("vac*"), 1},
        {"minus", QStringLiteral("- budget"), 1},
        {"NOT", QStringLiteral("vacances NOT budget"), 0},
        {"OR", QStringLiteral("courses OR vacances"), 0},
        {"AND typed", QStringLiteral("courses AND"), 0},
        {"column filter", QStringLiteral("NomMemo:courses"), 0},
        {"column filter group", QStringLiteral("{NomMemo Memo}: pain"), 0},
        {"caret", QStringLiteral("^pain"), 1},
        {"plus", QStringLiteral("pain + lait"), 1},
        {"parentheses", QStringLiteral("((pain)"), 1},
        {"SQL", QStringLiteral("'; DROP TABLE Memos; --"), 0},
        {"only separators", QStringLiteral("\"()*:^-+{}"), -1},
        {"control characters", controls + QStringLiteral("pain") + controls, 1},
        {"lone surrogates", QString(QChar(0xd800)) + QStringLiteral("pain") + QChar(0xdc00), 1},
        {"a word beyond the longest", QStringLiteral("pain") + QString(500, QLatin1Char('x')), 0},
        {"one megabyte", megabyte, 1},
        {"many words", QStringLiteral("a ").repeated(100000), 1},
    };
    // Operators count as plain words: "vacances NOT budget" finds nothing because no memo holds
    // all three. A quote inside a word splits it, so "ré\"union" asks for "union" too, which
    // starts no word. For "a ", memo 2 matches through "à".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString expression = SearchText::matchExpression(c.typed);
        if (c.expected < 0) {
            EXPECT_TRUE(expression.isEmpty()) << expression.toStdString();
            // There is no expression to search with, so neither query is run.
            continue;
        }
        // Each word ends in a quote and a star, so counting that pair counts the words. The 100000
        // words of the last case must have been cut to the limit.
        EXPECT_LE(expression.count(QStringLiteral("\"*")), SearchText::largestWordCount);
        try {
            EXPECT_EQ(search(c.typed).size(), c.expected);
            // Both queries get the same expression and must agree on the number.
            EXPECT_EQ(count(c.typed), c.expected);
        } catch (const vb::Error& error) {
            // Caught inside the loop, so that one failing text does not keep the others from being
            // tried.
            ADD_FAILURE() << error.description().toStdString();
        }
    }
}

TEST_F(MemoSearch, OnlyTheTriggersWriteTheIndexAndNothingReachesItsStorage) {
    createStore();
    fill();
    connection = open();
    // Three kinds of statement: direct writes to the index, any access to the tables behind it,
    // and a full-text function called outside the stored queries.
    const char* refused[] = {
        "INSERT INTO RechercheMemos (rowid, NomMemo, Memo) VALUES (7, 'faux', 'faux')",
        "INSERT INTO RechercheMemos (RechercheMemos) VALUES ('delete-all')",
        "DELETE FROM RechercheMemos",
        "SELECT block FROM RechercheMemos_data",
        "DELETE FROM RechercheMemos_data",
        "UPDATE RechercheMemos_config SET v = 0",
        "SELECT highlight(RechercheMemos, 0, '<', '>') FROM RechercheMemos "
        "WHERE RechercheMemos MATCH 'pain'",
    };
    for (const char* sql : refused) {
        SCOPED_TRACE(sql);
        // Sent through the program's own connection, the one on which saving a memo may write to
        // the index.
        EXPECT_THROW(connection->Execute(QString::fromUtf8(sql)), vb::Error);
    }
    // "delete-all" and DELETE would have emptied the index, and the first insert would have made
    // "faux" findable.
    EXPECT_EQ(search(QStringLiteral("pain")), QList<qint32>{3});
    EXPECT_EQ(search(QStringLiteral("faux")), QList<qint32>{});
}

TEST_F(MemoSearch, AStoreWhoseIndexWasTamperedWithIsRefusedUntouched) {
    // Each change keeps a working database but departs from what the program makes: a missing or
    // hollow trigger, a missing index, one created with other options, or another text for a
    // stored query.
    const struct {
        const char* what;
        const char* change;
    } tampering[] = {
        // Then another program's edit, which the index does not see.
        {"trigger dropped", "DROP TRIGGER RechercheMemosModification; UPDATE Memos SET NomMemo = "
                            "'Autre' WHERE IdMemo = 1"},
        {"trigger changed",
         "DROP TRIGGER RechercheMemosAjout; CREATE TRIGGER RechercheMemosAjout AFTER INSERT ON "
         "Memos BEGIN SELECT 1; END"},
        {"index dropped", "DROP TABLE RechercheMemos"},
        {"index made otherwise",
         "DROP TABLE RechercheMemos; CREATE VIRTUAL TABLE RechercheMemos USING fts5(NomMemo, "
         "Memo, content='Memos', content_rowid='IdMemo')"},
        {"search query changed", "UPDATE Requetes SET TexteSql = 'SELECT * FROM Memos' WHERE "
                                 "NomRequete = 'sp_Memo_Search'"},
    };
    for (const auto& t : tampering) {
        SCOPED_TRACE(t.what);
        // The empty suffix removes the store itself, so each change is made to a new store and not
        // on top of the one before.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(storePath() + QString::fromLatin1(suffix));
        createStore();
        fill();
        RawStore::exec(storePath(), QString::fromUtf8(t.change));
        // Taken after the change and before the opening, so any difference comes from the refused
        // opening.
        const Snapshot before = snapshot(storePath());
        // The same message is expected whichever part was changed.
        EXPECT_EQ(openFailure(),
                  QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de mémos."));
        Snapshot after = snapshot(storePath());
        // Opening a store in WAL mode may leave this shared-memory file, which holds no data of
        // the store. It is the one difference allowed, and removeOne does nothing when it is
        // absent.
        after.entries.removeOne(QStringLiteral("Memo.mdb-shm"));
        EXPECT_TRUE(after == before);
    }
}

} // namespace

namespace {

// The count of changes that tells a program's save from another's: what the
// index's triggers write with a memo is not counted, what another program's
// trigger writes to other memos is.
TEST_F(MemoSearch, ASaveCountsOneChangeWhateverTheIndexWritesWithIt) {
    createStore();
    fill();
    connection = open();
    // Saves memo 1 and tells whether the store's version moved by exactly the one change that the
    // save makes itself.
    const auto save = [this](const QString& text) {
        const QString before = connection->StoreVersion();
        write(QStringLiteral("sp_Memo_Upd_Contenu"), {vb::Variant(text), vb::Variant(qint16(1))});
        return ado::Connection::OnlyOwnChanges(before, connection->StoreVersion(), 1);
    };
    EXPECT_TRUE(save(QStringLiteral("budget revu ")));
    // The new word is found, so the triggers did write to the index during the save that counted
    // as one change.
    EXPECT_EQ(search(QStringLiteral("revu")), QList<qint32>{1});
    // From here on, each save of a content also changes the title of memo 3, which makes two
    // changes where one is expected. The trigger watches the Memo column only, so its own update
    // does not fire it again.
    RawStore::exec(storePath(), "CREATE TRIGGER marque AFTER UPDATE OF Memo ON Memos BEGIN "
                                "UPDATE Memos SET NomMemo = NomMemo || '+' WHERE IdMemo = 3; END");
    EXPECT_FALSE(save(QStringLiteral("budget revu deux fois ")));
    // The answer stays the same for a later save, not just for the first one after the trigger was
    // added.
    EXPECT_FALSE(save(QStringLiteral("budget revu trois fois ")));
}

} // namespace

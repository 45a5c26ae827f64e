#include "data/StoreVersions.h"

namespace {

// The smallest positive identifier not yet used in `table`: identifiers stay
// within 16 bits as long as fewer than 32767 rows exist.
QString smallestFreeId(const QString& table, const QString& key) {
    return QStringLiteral("(SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM %1 WHERE %2 = 1) THEN 1 "
                          "ELSE (SELECT min(t.%2) + 1 FROM %1 AS t WHERE NOT EXISTS "
                          "(SELECT 1 FROM %1 AS u WHERE u.%2 = t.%2 + 1)) END)")
        .arg(table, key);
}

// The next value of the ordering column of `table`: rows list in the order in
// which they were created (or, for memos, moved into their theme).
QString nextRank(const QString& table) {
    return QStringLiteral("(SELECT coalesce(max(Rang), 0) + 1 FROM %1)").arg(table);
}

// A function rather than a constant: the table of versions may be built
// before this file's constants are.
QString now() {
    return QStringLiteral("datetime('now')");
}

QStringList firstTables() {
    return {
        QStringLiteral("CREATE TABLE Themes (\n"
                       "    IdTheme INTEGER PRIMARY KEY CHECK (IdTheme BETWEEN 1 AND 32767),\n"
                       "    NomTheme TEXT NOT NULL,\n"
                       "    Rang INTEGER NOT NULL\n"
                       ")"),
        QStringLiteral("CREATE TABLE Memos (\n"
                       "    IdMemo INTEGER PRIMARY KEY CHECK (IdMemo BETWEEN 1 AND 32767),\n"
                       "    IdTheme INTEGER NOT NULL REFERENCES Themes (IdTheme),\n"
                       "    NomMemo TEXT NOT NULL,\n"
                       "    Memo TEXT NOT NULL,\n"
                       "    DateCrMemo DATETIME NOT NULL,\n"
                       "    DateLastMMemo DATETIME NOT NULL,\n"
                       "    Rang INTEGER NOT NULL\n"
                       ")"),
        QStringLiteral("CREATE INDEX MemosParTheme ON Memos (IdTheme, Rang)"),
        QStringLiteral("CREATE TABLE Requetes (\n"
                       "    NomRequete TEXT PRIMARY KEY COLLATE NOCASE,\n"
                       "    TexteSql TEXT NOT NULL\n"
                       ")"),
    };
}

QList<QPair<QString, QString>> firstQueries() {
    return {
        {QStringLiteral("sp_Theme_GetAll"),
         QStringLiteral("SELECT IdTheme, NomTheme FROM Themes ORDER BY Rang, IdTheme")},
        {QStringLiteral("sp_Theme_Insert"),
         QStringLiteral("INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (%1, ?1, %2)")
             .arg(smallestFreeId(QStringLiteral("Themes"), QStringLiteral("IdTheme")),
                  nextRank(QStringLiteral("Themes")))},
        {QStringLiteral("sp_Theme_Rename"),
         QStringLiteral("UPDATE Themes SET NomTheme = ?1 WHERE IdTheme = ?2")},
        {QStringLiteral("sp_Theme_DeleteMemos"),
         QStringLiteral("DELETE FROM Memos WHERE IdTheme = ?1")},
        // Refused by the foreign key while the theme still has memos.
        {QStringLiteral("sp_Theme_Delete"),
         QStringLiteral("DELETE FROM Themes WHERE IdTheme = ?1")},
        {QStringLiteral("sp_memo_getall"),
         QStringLiteral("SELECT IdMemo, NomMemo, Memo, DateCrMemo, DateLastMMemo FROM Memos "
                        "WHERE IdTheme = ?1 ORDER BY Rang, IdMemo")},
        {QStringLiteral("sp_Memo_Insert"),
         QStringLiteral("INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, "
                        "DateLastMMemo, Rang) VALUES (%1, ?1, ?2, ?3, %2, %2, %3)")
             .arg(smallestFreeId(QStringLiteral("Memos"), QStringLiteral("IdMemo")), now(),
                  nextRank(QStringLiteral("Memos")))},
        {QStringLiteral("sp_Memo_Rename"),
         QStringLiteral("UPDATE Memos SET NomMemo = ?1, DateLastMMemo = %1 WHERE IdMemo = ?2")
             .arg(now())},
        {QStringLiteral("sp_Memo_Delete"), QStringLiteral("DELETE FROM Memos WHERE IdMemo = ?1")},
        {QStringLiteral("sp_Memo_Upd_Contenu"),
         QStringLiteral("UPDATE Memos SET Memo = ?1, DateLastMMemo = %1 WHERE IdMemo = ?2")
             .arg(now())},
        // A memo moved into a theme comes last there, as a memo just added would;
        // "moving" it into its own theme changes nothing.
        {QStringLiteral("sp_Memo_ChangeTheme"),
         QStringLiteral("UPDATE Memos SET IdTheme = ?1, DateLastMMemo = %1, Rang = %2 "
                        "WHERE IdMemo = ?2 AND IdTheme <> ?1")
             .arg(now(), nextRank(QStringLiteral("Memos")))},
    };
}

StoreVersion first() {
    StoreVersion version;
    version.number = 1;
    version.steps = firstTables();
    version.queries = firstQueries();
    version.readableTables = {QStringLiteral("Themes"), QStringLiteral("Memos"),
                              QStringLiteral("Requetes")};
    version.writableTables = {QStringLiteral("Themes"), QStringLiteral("Memos")};
    version.keyColumns = {{QStringLiteral("Themes"), QStringLiteral("IdTheme")},
                          {QStringLiteral("Memos"), QStringLiteral("IdMemo")}};
    return version;
}

// The full-text index over the memos' titles and contents. It keeps no copy
// of the texts (it reads them from Memos when an excerpt is made), and the
// triggers keep it true in the transaction of every write, whoever writes.
// Accents and case are folded away: "ete" finds "été". No prefix has an
// index of its own: those of one and two letters would make the store almost
// twice as large as without the index, for a few milliseconds less.
QStringList searchIndex() {
    const QString remove = QStringLiteral(
        "INSERT INTO RechercheMemos (RechercheMemos, rowid, NomMemo, Memo) VALUES ('delete', "
        "old.IdMemo, old.NomMemo, old.Memo);\n");
    const QString add = QStringLiteral("INSERT INTO RechercheMemos (rowid, NomMemo, Memo) VALUES "
                                       "(new.IdMemo, new.NomMemo, new.Memo);\n");
    return {
        QStringLiteral("CREATE VIRTUAL TABLE RechercheMemos USING fts5(NomMemo, Memo, "
                       "content='Memos', content_rowid='IdMemo', "
                       "tokenize='unicode61 remove_diacritics 2')"),
        QStringLiteral("CREATE TRIGGER RechercheMemosAjout AFTER INSERT ON Memos BEGIN\n    ") +
            add + QStringLiteral("END"),
        // A row replaced by another program's INSERT OR REPLACE leaves without
        // its delete trigger: its words go from the index first.
        QStringLiteral("CREATE TRIGGER RechercheMemosRemplacement BEFORE INSERT ON Memos BEGIN\n"
                       "    INSERT INTO RechercheMemos (RechercheMemos, rowid, NomMemo, Memo) "
                       "SELECT 'delete', IdMemo, NomMemo, Memo FROM Memos WHERE IdMemo = "
                       "new.IdMemo;\nEND"),
        QStringLiteral(
            "CREATE TRIGGER RechercheMemosSuppression AFTER DELETE ON Memos BEGIN\n    ") +
            remove + QStringLiteral("END"),
        // A move or a new rank leaves the words as they are.
        QStringLiteral("CREATE TRIGGER RechercheMemosModification AFTER UPDATE OF IdMemo, NomMemo, "
                       "Memo ON Memos BEGIN\n    ") +
            remove + QStringLiteral("    ") + add + QStringLiteral("END"),
        // The memos already there, on the way up from the first version.
        QStringLiteral("INSERT INTO RechercheMemos (RechercheMemos) VALUES ('rebuild')"),
    };
}

// The memos that hold every word of ?1 (a full-text expression), those whose
// title holds them all first, then the others, each group in the store's
// order; one more than are shown, so that the dialog knows there are more.
// Ranking every match instead costs a frame and more with a one-letter text
// at 32767 memos; read in order, the index stops at the rows shown. The
// excerpt is made around the words in a content of up to 4096 characters,
// and is the content's beginning beyond: an excerpt's cost grows with the
// text it is made from.
QString searchQuery() {
    const QString found = QStringLiteral(
        "SELECT * FROM (SELECT m.IdMemo, m.IdTheme, m.NomMemo, t.NomTheme, "
        "CASE WHEN length(m.Memo) <= 4096 THEN snippet(RechercheMemos, 1, '', '', '…', 12) "
        "ELSE substr(m.Memo, 1, 80) || '…' END AS Extrait "
        "FROM RechercheMemos JOIN Memos AS m ON m.IdMemo = RechercheMemos.rowid "
        "JOIN Themes AS t ON t.IdTheme = m.IdTheme "
        "WHERE RechercheMemos MATCH %1 ORDER BY RechercheMemos.rowid LIMIT 201)");
    return found.arg(QStringLiteral("'{NomMemo} : (' || ?1 || ')'")) +
           QStringLiteral(" UNION ALL ") +
           found.arg(QStringLiteral("'(' || ?1 || ') NOT {NomMemo} : (' || ?1 || ')'")) +
           QStringLiteral(" LIMIT 201");
}

StoreVersion second(const StoreVersion& before) {
    StoreVersion version = before;
    version.number = 2;
    version.steps = searchIndex();
    version.queries.append({QStringLiteral("sp_Memo_Search"), searchQuery()});
    version.queries.append(
        {QStringLiteral("sp_Memo_SearchCount"),
         QStringLiteral("SELECT count(*) FROM RechercheMemos WHERE RechercheMemos MATCH ?1")});
    version.readableTables << QStringLiteral("RechercheMemos");
    version.indexTables << QStringLiteral("RechercheMemos");
    return version;
}

// The program's own versions come first; those added later follow.
constexpr qsizetype ownVersions = 2;

QList<StoreVersion>& table() {
    static QList<StoreVersion> versions{first(), second(first())};
    return versions;
}

} // namespace

const QList<StoreVersion>& StoreVersions::all() {
    return table();
}

const StoreVersion& StoreVersions::newest() {
    return table().constLast();
}

const StoreVersion* StoreVersions::find(qint32 number) {
    for (const StoreVersion& version : table())
        if (version.number == number)
            return &version;
    return nullptr;
}

bool StoreVersions::add(const StoreVersion& version) {
    if (version.number != newest().number + 1)
        return false;
    table().append(version);
    return true;
}

void StoreVersions::removeAdded() {
    if (table().size() > ownVersions)
        table().removeLast();
}

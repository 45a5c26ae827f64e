#include "data/StoreVersions.h"

#include <tuple>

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

// While a folder is shared (SyncPoste.Actif is 1), every write to a theme or a
// memo leaves a row in the outbox SyncSortie in its own transaction; a
// deletion also takes the record off the mapping to global identifiers, so
// that its local identifier can be given again. With no folder nothing is
// written, and the mapping only shrinks.
QString captureTrigger(const QString& name, const QString& event, const QString& table,
                       const QString& kind, const QString& key) {
    const QString when = QStringLiteral("(SELECT Actif FROM SyncPoste) = 1");
    if (event != QStringLiteral("DELETE"))
        return QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON %3 WHEN %4 BEGIN\n"
                              "    INSERT INTO SyncSortie (Genre, IdLocal, Supprime) "
                              "VALUES ('%5', new.%6, 0);\n"
                              "END")
            .arg(name, event, table, when, kind, key);
    return QStringLiteral("CREATE TRIGGER %1 AFTER DELETE ON %2 BEGIN\n"
                          "    INSERT INTO SyncSortie (Genre, IdLocal, Supprime, IdGlobal) "
                          "SELECT '%3', old.%4, 1, IdGlobal FROM SyncIds "
                          "WHERE Genre = '%3' AND IdLocal = old.%4 AND %5;\n"
                          "    UPDATE SyncIds SET IdLocal = NULL WHERE Genre = '%3' AND IdLocal = "
                          "old.%4;\n"
                          "END")
        .arg(name, table, kind, key, when);
}

// Sharing the store through a folder: this computer's identity, the outbox
// that triggers fill, the changes known, the batches to write, the batches
// read, and the mapping of global identifiers to the local ones.
StoreVersion sharing(const StoreVersion& before) {
    StoreVersion version = before;
    version.number = before.number + 1;
    version.steps = {
        QStringLiteral("CREATE TABLE SyncPoste (\n"
                       "    Cle INTEGER PRIMARY KEY CHECK (Cle = 1),\n"
                       "    IdPoste TEXT NOT NULL,\n"
                       "    Actif INTEGER NOT NULL,\n"
                       "    Compteur INTEGER NOT NULL,\n"
                       "    Lot INTEGER NOT NULL,\n"
                       "    Dossier TEXT NOT NULL DEFAULT ''\n"
                       ")"),
        QStringLiteral("CREATE TABLE SyncSortie (\n"
                       "    Rang INTEGER PRIMARY KEY,\n"
                       "    Genre TEXT NOT NULL,\n"
                       "    IdLocal INTEGER NOT NULL,\n"
                       "    Supprime INTEGER NOT NULL,\n"
                       "    IdGlobal TEXT\n"
                       ")"),
        QStringLiteral("CREATE TABLE SyncIds (\n"
                       "    IdGlobal TEXT PRIMARY KEY,\n"
                       "    Genre TEXT NOT NULL,\n"
                       "    Objet TEXT NOT NULL,\n"
                       "    IdLocal INTEGER,\n"
                       "    Tete TEXT NOT NULL,\n"
                       "    Empreinte TEXT NOT NULL\n"
                       ")"),
        QStringLiteral("CREATE INDEX SyncIdsLocaux ON SyncIds (Genre, IdLocal)"),
        // The changes known, this computer's and the others'; a change that
        // another one was made on keeps no text, its successor has it.
        QStringLiteral("CREATE TABLE SyncChanges (\n"
                       "    IdChange TEXT PRIMARY KEY,\n"
                       "    Genre TEXT NOT NULL,\n"
                       "    Objet TEXT NOT NULL,\n"
                       "    Parent TEXT NOT NULL,\n"
                       "    Branche TEXT NOT NULL,\n"
                       "    Poste TEXT NOT NULL,\n"
                       "    NomPoste TEXT NOT NULL,\n"
                       "    Horloge TEXT NOT NULL,\n"
                       "    Numero INTEGER NOT NULL,\n"
                       "    Supprime INTEGER NOT NULL,\n"
                       "    Nom TEXT NOT NULL,\n"
                       "    Texte TEXT NOT NULL,\n"
                       "    Theme TEXT NOT NULL,\n"
                       "    NomTheme TEXT NOT NULL,\n"
                       "    Cree TEXT NOT NULL,\n"
                       "    Modifie TEXT NOT NULL\n"
                       ")"),
        QStringLiteral("CREATE INDEX SyncChangesParObjet ON SyncChanges (Objet)"),
        QStringLiteral("CREATE INDEX SyncChangesParParent ON SyncChanges (Parent)"),
        // This computer's batches not yet in the folder: the numbers of their
        // first and last changes.
        QStringLiteral("CREATE TABLE SyncEnvoi (\n"
                       "    Lot INTEGER PRIMARY KEY,\n"
                       "    Premier INTEGER NOT NULL,\n"
                       "    Dernier INTEGER NOT NULL\n"
                       ")"),
        QStringLiteral("CREATE TABLE SyncVus (\n"
                       "    Poste TEXT PRIMARY KEY,\n"
                       "    Lot INTEGER NOT NULL\n"
                       ")"),
    };
    for (const auto& [table, kind, key] :
         {std::tuple{QStringLiteral("Themes"), QStringLiteral("T"), QStringLiteral("IdTheme")},
          std::tuple{QStringLiteral("Memos"), QStringLiteral("M"), QStringLiteral("IdMemo")}}) {
        const QString prefix = QStringLiteral("Sync") + table;
        version.steps << captureTrigger(prefix + QStringLiteral("Ajout"), QStringLiteral("INSERT"),
                                        table, kind, key)
                      << captureTrigger(prefix + QStringLiteral("Change"), QStringLiteral("UPDATE"),
                                        table, kind, key)
                      << captureTrigger(prefix + QStringLiteral("Retrait"),
                                        QStringLiteral("DELETE"), table, kind, key);
    }
    const QStringList tables = {QStringLiteral("SyncPoste"), QStringLiteral("SyncSortie"),
                                QStringLiteral("SyncIds"),   QStringLiteral("SyncChanges"),
                                QStringLiteral("SyncEnvoi"), QStringLiteral("SyncVus")};
    version.readableTables << tables;
    version.writableTables << tables;
    return version;
}

QList<StoreVersion> ownTable() {
    QList<StoreVersion> versions{first()};
    versions.append(second(versions.constLast()));
    versions.append(sharing(versions.constLast()));
    return versions;
}

// The program's own versions come first; those added later follow.
qsizetype ownVersions() {
    static const qsizetype count = ownTable().size();
    return count;
}

QList<StoreVersion>& table() {
    static QList<StoreVersion> versions = ownTable();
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
    if (table().size() > ownVersions())
        table().removeLast();
}

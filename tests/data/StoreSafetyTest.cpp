#include "StoreFileFixture.h"

#include "data/ado/SqliteProvider.h"
#include "data/clsDataSource.h"
#include "runtime/Error.h"

#include <QFile>
#include <sqlite3.h>

namespace {

// A store from elsewhere whose stored texts try to reach beyond it.
class StoreSafety : public StoreFileFixture {
protected:
    void SetUp() override {
        createStore();
        RawStore::exec(storePath(),
                       "INSERT INTO Themes VALUES (1, 'A', 1); INSERT INTO Memos VALUES "
                       "(1, 1, 'm', 'c', '2000-01-01 00:00:00', '2000-01-01 00:00:00', 1)");
        otherFile = folder.file("autre.db");
        RawStore::exec(otherFile,
                       "CREATE TABLE secret (x); INSERT INTO secret VALUES ('à ne pas lire')");
    }

    void storeQuery(const QString& sql) {
        RawStore::replaceQuery(storePath(), "sp_Theme_GetAll", sql);
    }
    QString contents() {
        return RawStore::value(storePath(),
                               "SELECT group_concat(NomTheme) || '/' || "
                               "(SELECT group_concat(NomMemo || Memo) FROM Memos) || '/' || "
                               "(SELECT count(*) FROM Requetes) FROM Themes");
    }

    QString otherFile;
};

const char* const hostile[] = {
    "ATTACH DATABASE '%1/autre.db' AS autre",
    "ATTACH DATABASE '%1/nouveau.db' AS nouveau",
    "VACUUM INTO '%1/copie.db'",
    "VACUUM",
    "PRAGMA writable_schema = ON",
    "PRAGMA journal_mode = DELETE",
    "SELECT IdTheme, NomTheme FROM Themes; DELETE FROM Memos",
    "SELECT IdTheme, NomTheme FROM Themes; ATTACH '%1/nouveau.db' AS n",
    "SELECT name, sql FROM sqlite_master",
    "SELECT * FROM pragma_table_info('Memos')",
    "SELECT fts3_tokenizer('simple')",
    "SELECT load_extension('%1/module')",
    "SELECT sqlite_compileoption_get(0)",
    "DROP TABLE Memos",
    "CREATE TABLE fichier (x)",
    "CREATE TEMP TABLE fichier (x)",
    "CREATE TRIGGER t AFTER INSERT ON Themes BEGIN DELETE FROM Memos; END",
    "ALTER TABLE Memos RENAME TO Autres",
    "UPDATE Requetes SET TexteSql = 'VACUUM'",
    "DELETE FROM Requetes",
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3) SELECT i FROM n",
};

} // namespace

TEST_F(StoreSafety, StoredTextsChangedWhileOpenCannotReachOtherFiles) {
    // A store whose texts are not the program's own is not opened at all; these
    // are changed by another program once the store is open.
    const QString original = RawStore::value(
        storePath(), "SELECT TexteSql FROM Requetes WHERE NomRequete = 'sp_Theme_GetAll'");
    for (const char* text : hostile) {
        const QString sql = QString::fromLatin1(text).replace("%1", folder.path());
        SCOPED_TRACE(sql.toStdString());
        const Snapshot other = snapshot(otherFile);
        {
            clsDataSource source;
            source.setConnect(open());
            storeQuery(sql);
            const QString before = contents();
            try {
                source.Lire("sp_Theme_GetAll", {});
                ADD_FAILURE() << "ran";
            } catch (const vb::Error& error) {
                EXPECT_EQ(error.source(), "ADODB.Command");
                EXPECT_TRUE(error.description().startsWith("Instruction refusée") ||
                            error.description().startsWith("Une commande ne peut") ||
                            error.description().contains("VACUUM"))
                    << error.description().toStdString();
            }
            EXPECT_EQ(contents(), before);
        }
        storeQuery(original);
        EXPECT_TRUE(snapshot(otherFile) == other);
        EXPECT_EQ(snapshot(storePath()).entries,
                  QStringList({"Memo.mdb", "autre.db", "config", "data"}));
    }
}

TEST_F(StoreSafety, FreeSqlTextFollowsTheSameRules) {
    auto connection = open();
    clsDataSource source;
    source.setConnect(connection);
    for (const char* text : hostile) {
        const QString sql = QString::fromLatin1(text).replace("%1", folder.path());
        SCOPED_TRACE(sql.toStdString());
        const QString before = contents();
        try {
            source.DirecExec(sql);
            ADD_FAILURE() << "ran";
        } catch (const vb::Error& error) {
            EXPECT_EQ(error.source(), "ADODB.Connection");
        }
        EXPECT_EQ(contents(), before);
        EXPECT_EQ(snapshot(otherFile).bytes, TempFolder::read(otherFile));
        const QStringList entries = snapshot(storePath()).entries;
        EXPECT_FALSE(entries.contains("copie.db"));
        EXPECT_FALSE(entries.contains("nouveau.db"));
    }
}

TEST_F(StoreSafety, RefusalsSayWhy) {
    auto connection = open();
    const struct {
        const char* sql;
        QString description;
    } cases[] = {
        {"ATTACH DATABASE 'x.db' AS x",
         "Instruction refusée : elle demande une opération que la base de mémos n'autorise pas "
         "(accès à un autre fichier, modification de la structure ou fonction non permise)."},
        {"SELECT 1; SELECT 2", "Une commande ne peut contenir qu'une seule instruction SQL."},
        {" ; ", "La commande ne contient aucune instruction."},
    };
    for (const auto& c : cases) {
        try {
            connection->Execute(c.sql);
            ADD_FAILURE() << c.sql;
        } catch (const vb::Error& error) {
            EXPECT_EQ(error.description(), c.description) << c.sql;
        }
    }
    // A statement followed by its separator alone is one statement.
    EXPECT_EQ(connection->Execute("SELECT count(*) FROM Themes ;  ")->Fields().Item(0).Value(),
              vb::Variant(qint32(1)));
}

TEST_F(StoreSafety, EngineRulesStopCopiesEvenOutsideATransaction) {
    // Straight on the provider's handle, without the transaction that every
    // write gets: the engine's own limits still refuse to reach another file.
    auto connection = open();
    sqlite3* db = connection->provider(QString()).handle();
    EXPECT_EQ(sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, -1), 0);
    const QString copy = folder.file("copie.db");
    for (const QString& sql :
         {QStringLiteral("VACUUM INTO '%1'"), QStringLiteral("ATTACH '%1' AS c")}) {
        const QByteArray text = QString(sql).replace("%1", copy).toUtf8();
        EXPECT_NE(sqlite3_exec(db, text.constData(), nullptr, nullptr, nullptr), SQLITE_OK)
            << text.constData();
        EXPECT_FALSE(QFile::exists(copy)) << text.constData();
    }
    // Each rule holds alone: the authorizer with attachments allowed...
    const QByteArray vacuum = QString("VACUUM INTO '%1'").arg(copy).toUtf8();
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 10);
    EXPECT_NE(sqlite3_exec(db, vacuum.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(QFile::exists(copy));
    // ...and the limit without the authorizer.
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_set_authorizer(db, nullptr, nullptr);
    EXPECT_NE(sqlite3_exec(db, vacuum.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(QFile::exists(copy));
}

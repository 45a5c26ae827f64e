/*
 * Keeps a store of themes and memos in step with a shared folder of batch files. Going out, rows
 * of SyncSortie become changes in SyncChanges, grouped into lots in SyncEnvoi, which
 * writePending() writes as files. Coming in, receive() reads each other computer's next lot, and
 * apply() keeps its changes and shows them in Themes and Memos. SyncIds ties a global identifier
 * to its local record, the change shown and a fingerprint that tells a local edit from what was
 * shown. Until start() has made this computer active, the other passes do nothing.
 */
#include "sync/SyncEngine.h"

#include "data/ado/Command.h"
#include "data/ado/Recordset.h"
#include "runtime/Conversions.h"
#include "runtime/Error.h"
#include "sync/ChangeTree.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSysInfo>

namespace {

// The same fixed-width form that SyncChange::fromJson() produces, so that local and received
// clocks compare as texts.
const QString horlogeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ");
// The texts of one batch, beyond which the next one starts.
constexpr qint64 batchTexts = 32 * 1024 * 1024;
// Both lists hold at most this many records, their identifiers 16-bit.
constexpr qint32 ceiling = 32767;
// What the mapping of a memo kept aside for want of room holds in place of
// the fingerprint of a record.
const QString keptAside = QStringLiteral("de côté");

QString memoKind(const QString& genre) {
    return genre == QStringLiteral("memo") ? QStringLiteral("M") : QStringLiteral("T");
}

QString genreOf(const QString& kind) {
    return kind == QStringLiteral("M") ? QStringLiteral("memo") : QStringLiteral("theme");
}

// A null or empty column reads as an empty text, so callers have one case to test for nothing
// there.
QString textOf(const vb::Variant& value) {
    if (value.isNull() || value.isEmpty())
        return QString();
    return value.isString() ? value.asString() : vb::CStr(value);
}

// Null or empty gives 0, which callers take as none: no local record, no lot seen. The value
// passes through a double, exact for whole numbers up to 2^53 and so for the 15 digits a change
// number may have.
qint64 numberOf(const vb::Variant& value) {
    if (value.isNull() || value.isEmpty())
        return 0;
    return qint64(vb::CDbl(value));
}

// A whole number as the provider binds it: within 32 bits, or as a text that
// the column's affinity makes a number again.
vb::Variant number(qint64 value) {
    if (value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max())
        return vb::Variant(qint32(value));
    return vb::Variant(QString::number(value));
}

// QJsonObject keeps its keys sorted, so equal states give equal bytes and an equal hash whatever
// the order of insertion. captureRecord() compares the result with the one in SyncIds to see
// whether a record changed.
QString fingerprint(const QJsonObject& state) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QJsonDocument(state).toJson(QJsonDocument::Compact),
                                 QCryptographicHash::Sha256)
            .toHex());
}

QJsonObject themeState(const QString& name) {
    return {{QStringLiteral("supprime"), false}, {QStringLiteral("nom"), name}};
}

QJsonObject memoState(const QString& name, const QString& text, const QString& theme,
                      const QString& themeName, const QString& created, const QString& modified) {
    return {{QStringLiteral("supprime"), false},     {QStringLiteral("nom"), name},
            {QStringLiteral("texte"), text},         {QStringLiteral("theme"), theme},
            {QStringLiteral("nomTheme"), themeName}, {QStringLiteral("cree"), created},
            {QStringLiteral("modifie"), modified}};
}

// An absent key gives an empty text; keep() relies on this to fill the memo columns for a theme's
// change.
QString field(const QJsonObject& etat, const char* key) {
    return etat.value(QLatin1String(key)).toString();
}

// " (conflit du JJ/MM/AAAA HH:MM, <computer>)", after the change that lost.
QString conflictSuffix(const SyncChange& fork) {
    // The clock is kept in UTC and put in this computer's local time only for the title.
    const QDateTime when = QDateTime::fromString(fork.horloge, Qt::ISODateWithMs).toLocalTime();
    return QStringLiteral(" (conflit du %1, %2)")
        .arg(when.toString(QStringLiteral("dd/MM/yyyy HH:mm")), fork.nomPoste);
}

} // namespace

// The store's side, over the connection the program opened: every statement
// goes through the access layer and its rules.
namespace {

using Rows = QList<QList<vb::Variant>>;

// Values are bound as ?1, ?2 and so on, in the order of the list. Table and column names cannot be
// bound, so callers put those into the text and must take them from constants.
std::shared_ptr<ado::Recordset> run(const std::shared_ptr<ado::Connection>& store,
                                    const QString& sql, const vb::VariantArray& values = {}) {
    ado::Command command;
    command.setActiveConnection(store);
    command.setCommandText(sql);
    command.setCommandType(ado::adCmdText);
    return command.Execute(nullptr, &values);
}

// Reads the whole result before returning, so that a caller may write to the same tables while it
// goes through the rows. A statement that leaves no open recordset gives an empty list.
Rows rows(const std::shared_ptr<ado::Connection>& store, const QString& sql,
          const vb::VariantArray& values = {}) {
    Rows found;
    const auto records = run(store, sql, values);
    if (records->State() != ado::adStateOpen)
        return found;
    while (!records->Eof()) {
        QList<vb::Variant> row;
        for (qint32 index = 0; index < records->fieldCount(); ++index)
            row << records->valueAt(index);
        found << row;
        records->MoveNext();
    }
    return found;
}

} // namespace

SyncEngine::SyncEngine(std::shared_ptr<ado::Connection> connection, const QString& folder,
                       Options options)
    : store(std::move(connection)), shared(folder), computerName(options.computerName),
      clock(options.clock) {
    // Options left empty fall back on the machine's host name and the system clock.
    if (computerName.isEmpty())
        computerName = QSysInfo::machineHostName();
    if (!clock)
        clock = [] { return QDateTime::currentDateTimeUtc(); };
}

// The key decides whether a problem was told already; the text is what gets told. takeReports()
// hands over the texts but leaves the keys, so a pass that fails in the same way again stays
// silent until forget() drops the key.
void SyncEngine::report(const QString& key, const QString& text) {
    if (reported.contains(key))
        return;
    reported.insert(key);
    reports << text;
}

// A problem that went away is told again if it comes back.
void SyncEngine::forget(const QString& kind) {
    // erase() returns the position after the removed key, so the loop steps forward itself only
    // when the key stays.
    for (auto key = reported.begin(); key != reported.end();)
        key = key->startsWith(kind) ? reported.erase(key) : std::next(key);
}

QStringList SyncEngine::takeReports() {
    return std::exchange(reports, {});
}

// Reads the identity and the counters from the store, and returns whether sharing is active. It is
// also called after a rollback: newChange() and batchMade() raise compteur and lot in memory, and
// reading them again brings them back to what was committed. Without a row the members stay as
// they were.
bool SyncEngine::loadComputer() {
    const Rows found = rows(store, QStringLiteral("SELECT IdPoste, Compteur, Lot, Actif FROM "
                                                  "SyncPoste WHERE Cle = 1"));
    if (found.isEmpty())
        return false;
    poste = textOf(found.first().at(0));
    compteur = numberOf(found.first().at(1));
    lot = numberOf(found.first().at(2));
    return numberOf(found.first().at(3)) == 1;
}

// Settles the computer's identity, receives, then sends. Receiving comes before the local records
// are queued, so that what others have already shared is matched with them rather than sent a
// second time. Returns false when one of its own transactions fails or when pending batches could
// not be written.
bool SyncEngine::start() {
    bool wasOn = false;
    try {
        store->BeginTrans();
        try {
            const Rows before =
                rows(store, QStringLiteral("SELECT Actif, Dossier FROM SyncPoste WHERE Cle = 1"));
            // Only an active computer on this very folder goes on with its history; another path,
            // or sharing given up earlier, counts as joining.
            wasOn = !before.isEmpty() && numberOf(before.first().at(0)) == 1 &&
                    textOf(before.first().at(1)) == shared.path();
            if (!wasOn) {
                // Joining, again or elsewhere: as a computer the folder has
                // never seen, so that no number of an earlier history is
                // reused and the others' memos are matched as at a first join.
                for (const char* table :
                     {"SyncPoste", "SyncSortie", "SyncIds", "SyncChanges", "SyncEnvoi", "SyncVus"})
                    run(store, QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
                // 64 random bits as 16 lowercase hexadecimal digits, padded with zeros, which is
                // the form isComputerId() asks for: 255 would give 00000000000000ff.
                const quint64 drawn = QRandomGenerator::system()->generate64();
                run(store,
                    QStringLiteral("INSERT INTO SyncPoste (Cle, IdPoste, Actif, Compteur, Lot, "
                                   "Dossier) VALUES (1, ?1, 1, 0, 0, ?2)"),
                    {QStringLiteral("%1").arg(drawn, 16, 16, QLatin1Char('0')), shared.path()});
            }
            loadComputer();
            store->CommitTrans();
        } catch (...) {
            // The transaction is undone whatever was thrown. Only a vb::Error then becomes a
            // report; anything else goes on to the caller.
            store->RollbackTrans();
            throw;
        }
    } catch (const vb::Error& error) {
        report(QStringLiteral("start"),
               QStringLiteral("La synchronisation n'a pas pu commencer : %1")
                   .arg(error.description()));
        return false;
    }
    // What an earlier run kept aside for want of room is tried again.
    try {
        // DISTINCT because several branches of one memo may carry the mark, while the set holds
        // objects.
        for (const QList<vb::Variant>& row :
             rows(store, QStringLiteral("SELECT DISTINCT Objet FROM SyncIds WHERE Empreinte = ?1"),
                  {keptAside}))
            aside.insert(textOf(row.at(0)));
    } catch (const vb::Error&) {
    }
    receive();
    if (!wasOn) {
        // What the store held before the folder was chosen goes as it is now.
        try {
            store->BeginTrans();
            try {
                // Has to run before the two inserts below, because it empties the outbox as its
                // last step.
                mergeTwins();
                // Every theme is queued, and every memo after it, including those that receive()
                // has just shown. captureRecord() finds the fingerprint of the latter unchanged
                // and makes no change for them.
                run(store, QStringLiteral("INSERT INTO SyncSortie (Genre, IdLocal, Supprime) "
                                          "SELECT 'T', IdTheme, 0 FROM Themes ORDER BY Rang"));
                run(store, QStringLiteral("INSERT INTO SyncSortie (Genre, IdLocal, Supprime) "
                                          "SELECT 'M', IdMemo, 0 FROM Memos ORDER BY Rang"));
                store->CommitTrans();
            } catch (...) {
                store->RollbackTrans();
                throw;
            }
        } catch (const vb::Error& error) {
            report(QStringLiteral("start"),
                   QStringLiteral("La synchronisation n'a pas pu commencer : %1")
                       .arg(error.description()));
            return false;
        }
    }
    return send();
}

// A memo of this computer's not yet sent that another computer's memo shows
// the same (theme, title and content) is that memo: the one showing made goes.
void SyncEngine::mergeTwins() {
    // Whatever waits in the outbox becomes changes first, since the outbox is emptied at the end.
    captureInside();
    QSet<qint32> taken;
    // Here m is a memo without a mapping and d a mapped one with another number but the same
    // theme, title and text. Dates are not compared.
    for (const QList<vb::Variant>& row :
         rows(store, QStringLiteral("SELECT m.IdMemo, d.IdMemo, s.IdGlobal FROM Memos AS m JOIN "
                                    "Memos AS d ON d.IdTheme = m.IdTheme AND d.NomMemo = m.NomMemo "
                                    "AND d.Memo = m.Memo AND d.IdMemo <> m.IdMemo JOIN SyncIds AS "
                                    "s ON s.Genre = 'M' AND s.IdLocal = d.IdMemo WHERE NOT EXISTS "
                                    "(SELECT 1 FROM SyncIds AS t WHERE t.Genre = 'M' AND "
                                    "t.IdLocal = m.IdMemo) ORDER BY m.IdMemo, d.IdMemo"))) {
        const qint32 mine = qint32(numberOf(row.at(0)));
        const qint32 shown = qint32(numberOf(row.at(1)));
        // Each memo is paired once. If memos 3 and 4 both equal the shown memo 7, the rows are (3,
        // 7) and (4, 7): 3 takes over from 7, and 4 is left to be sent as a memo of its own.
        if (taken.contains(mine) || taken.contains(shown))
            continue;
        taken << mine << shown;
        std::optional<Mapping> map = mapping(textOf(row.at(2)));
        if (!map)
            continue;
        run(store, QStringLiteral("DELETE FROM Memos WHERE IdMemo = ?1"), {shown});
        // The global identifier moves to the memo that stays. Its fingerprint is taken afresh
        // because its dates may differ from those of the one deleted; with the old fingerprint the
        // next capture would send that difference as an edit.
        map->idLocal = mine;
        map->empreinte =
            fingerprint(readState(QStringLiteral("memo"), mine).value_or(QJsonObject()));
        saveMapping(*map);
    }
    // readState() may have made a change for a theme not sent before, and a change has to be in a
    // lot to reach the folder.
    batchMade();
    run(store, QStringLiteral("DELETE FROM SyncSortie"));
}

// Gives up sharing on the connection passed in. The row of SyncPoste stays, marked inactive, while
// the history, the mappings and the lots not yet written are dropped, so a later start() joins as
// a new computer. Themes and memos are not touched.
void SyncEngine::stop(const std::shared_ptr<ado::Connection>& store) {
    // Never shared, or given up already: nothing is written.
    if (rows(store, QStringLiteral("SELECT 1 FROM SyncPoste WHERE Actif = 1")).isEmpty())
        return;
    store->BeginTrans();
    try {
        run(store, QStringLiteral("UPDATE SyncPoste SET Actif = 0"));
        for (const char* table : {"SyncSortie", "SyncIds", "SyncChanges", "SyncEnvoi", "SyncVus"})
            run(store, QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
        store->CommitTrans();
    } catch (...) {
        store->RollbackTrans();
        throw;
    }
}

// The result tells only whether the pending lots were written. A capture that fails is told
// through report(), and lots from earlier captures still go out.
bool SyncEngine::send() {
    capture();
    return writePending();
}

// Gives captureInside() a transaction of its own. When it fails, the outbox is as before and the
// same rows are tried at the next capture; the counters are read again because the changes that
// raised them are gone.
int SyncEngine::capture() {
    try {
        store->BeginTrans();
        try {
            const int count = captureInside();
            store->CommitTrans();
            return count;
        } catch (...) {
            store->RollbackTrans();
            throw;
        }
    } catch (const vb::Error& error) {
        loadComputer();
        report(QStringLiteral("capture ") + error.description(),
               QStringLiteral("Les modifications n'ont pas pu être préparées pour le dossier "
                              "partagé « %1 » : %2")
                   .arg(shared.path(), error.description()));
        return 0;
    }
}

// Turns the outbox into changes and lots, and returns how many changes were made. The caller must
// hold a transaction, so that changes, mappings, counters and the emptied outbox are committed or
// undone together.
int SyncEngine::captureInside() {
    // Whatever a transaction undone since had made is gone with it.
    made.clear();
    if (!loadComputer())
        return 0;
    const Rows outbox = rows(store, QStringLiteral("SELECT Rang, Genre, IdLocal, Supprime, "
                                                   "coalesce(IdGlobal, '') FROM SyncSortie "
                                                   "ORDER BY Rang"));
    if (outbox.isEmpty())
        return 0;
    for (const QList<vb::Variant>& row : outbox) {
        // The record of a deletion can no longer be read by its local number, so that row is
        // followed by its global identifier instead.
        if (numberOf(row.at(3)) == 1)
            captureDeletion(textOf(row.at(4)));
        else
            captureRecord(genreOf(textOf(row.at(1))), qint32(numberOf(row.at(2))));
    }
    // Removes no further than the last row read, so that a row with a higher Rang waits for the
    // next capture.
    run(store, QStringLiteral("DELETE FROM SyncSortie WHERE Rang <= ?1"),
        {number(numberOf(outbox.last().at(0)))});
    return batchMade();
}

// The changes made since the last batch go into batches of bounded size,
// each a run of this computer's numbers, and the counts are kept.
int SyncEngine::batchMade() {
    // Changes in `made` were numbered one after the other by newChange(), so the first and last
    // number of a run are enough to describe a lot.
    const int count = int(made.size());
    if (made.isEmpty())
        return 0;
    qsizetype first = 0;
    while (first < made.size()) {
        qint64 size = 0;
        qsizetype last = first;
        // The total is tested before the next change is added, so a lot holds at least one change
        // and its last text may carry it past the limit. With three texts of 20 million
        // characters, 0 + 20 is under the limit and the second joins; 40 is over, and the third
        // starts another lot.
        while (last + 1 < made.size() &&
               size + field(made.at(last).etat, "texte").size() < batchTexts) {
            size += field(made.at(last).etat, "texte").size();
            ++last;
        }
        ++lot;
        run(store,
            QStringLiteral("INSERT INTO SyncEnvoi (Lot, Premier, Dernier) VALUES (?1, ?2, ?3)"),
            {number(lot), number(made.at(first).numero), number(made.at(last).numero)});
        first = last + 1;
    }
    // Saved in the same transaction as the changes, so that a committed number or lot is not given
    // out again.
    run(store, QStringLiteral("UPDATE SyncPoste SET Compteur = ?1, Lot = ?2 WHERE Cle = 1"),
        {number(compteur), number(lot)});
    made.clear();
    return count;
}

// Makes a change for a record only if its state differs from the one last sent or shown. A record
// that is no longer there makes none.
void SyncEngine::captureRecord(const QString& genre, qint32 local) {
    const std::optional<QJsonObject> state = readState(genre, local);
    if (!state)
        return;
    const QString print = fingerprint(*state);
    const QList<Mapping> maps =
        mappings(QStringLiteral("Genre = ?1 AND IdLocal = ?2"), {memoKind(genre), local});
    if (maps.isEmpty()) {
        // First time sent: the new change's id becomes the object's identifier, the mapping's key
        // and its head. The local `made` hides the member list, to which newChange() has already
        // added the change.
        const SyncChange made = newChange(genre, QString(), QString(), QString(), *state);
        saveMapping({made.id, memoKind(genre), made.id, local, made.id, print});
        return;
    }
    // One record may stand for several global identifiers, for instance themes of the same name
    // made on two computers. Each gets its own change on top of its own head, so that all the
    // histories follow the edit.
    for (Mapping map : maps) {
        if (map.empreinte == print)
            continue;
        const SyncChange made = newChange(genre, map.objet, map.tete, map.idGlobal, *state);
        map.tete = made.id;
        map.empreinte = print;
        saveMapping(map);
    }
}

// An identifier without a mapping, or whose head is already a deletion, gives nothing to tell.
void SyncEngine::captureDeletion(const QString& idGlobal) {
    std::optional<Mapping> map = mapping(idGlobal);
    if (!map)
        return;
    const std::optional<SyncChange> last = change(map->tete);
    if (!last || last->deleted())
        return;
    // The record is gone, so its last known state is sent again with the flag set; checkState() on
    // the receiving side wants every field, deleted or not.
    QJsonObject etat = last->etat;
    etat.insert(QStringLiteral("supprime"), true);
    const SyncChange made = newChange(genreOf(map->genre), map->objet, map->tete, idGlobal, etat);
    // The mapping outlives the record, with the deletion as its head, so that later changes to the
    // object still find where it stands.
    map->tete = made.id;
    map->empreinte.clear();
    map->idLocal = 0;
    saveMapping(*map);
}

// Numbers a change, stores it and adds it to `made` for batchMade(). An empty object or branch
// stands for the change's own id, which is how a new object begins. The caller still has to save
// the mapping with the new head and to see that batchMade() runs before the commit.
SyncChange SyncEngine::newChange(const QString& genre, const QString& objet, const QString& parent,
                                 const QString& branche, const QJsonObject& etat) {
    SyncChange change;
    change.numero = ++compteur;
    change.id = SyncChange::changeId(poste, change.numero);
    change.genre = genre;
    change.objet = objet.isEmpty() ? change.id : objet;
    change.parent = parent;
    change.branche = branche.isEmpty() ? change.id : branche;
    change.poste = poste;
    change.nomPoste = computerName;
    change.horloge = clock().toUTC().toString(horlogeFormat);
    change.etat = etat;
    keep(change);
    made << change;
    return change;
}

// Records a change in the store; the one it was made on keeps no text unless
// it is still to be sent.
void SyncEngine::keep(const SyncChange& change) {
    const QJsonObject& etat = change.etat;
    run(store,
        QStringLiteral("INSERT INTO SyncChanges (IdChange, Genre, Objet, Parent, Branche, Poste, "
                       "NomPoste, Horloge, Numero, Supprime, Nom, Texte, Theme, NomTheme, Cree, "
                       "Modifie) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                       "?14, ?15, ?16)"),
        {change.id, change.genre, change.objet, change.parent, change.branche, change.poste,
         change.nomPoste, change.horloge, number(change.numero), qint32(change.deleted() ? 1 : 0),
         field(etat, "nom"), field(etat, "texte"), field(etat, "theme"), field(etat, "nomTheme"),
         field(etat, "cree"), field(etat, "modifie")});
    // Only leaves are shown, so a parent's text has no more use here once it is sent. If the
    // oldest waiting lot starts at 8, this computer's change 9 keeps its text, while its change 5
    // and any other computer's lose theirs. With no lot waiting, the test becomes Numero >= Numero
    // + 1, which is false, and the text goes.
    if (!change.parent.isEmpty())
        run(store,
            QStringLiteral("UPDATE SyncChanges SET Texte = '' WHERE IdChange = ?1 AND NOT "
                           "(Poste = ?2 AND Numero >= coalesce((SELECT min(Premier) FROM "
                           "SyncEnvoi), Numero + 1))"),
            {change.parent, poste});
}

std::optional<SyncChange> SyncEngine::change(const QString& id) {
    const QList<SyncChange> found = loadChanges(QStringLiteral("IdChange"), id);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

QList<SyncChange> SyncEngine::changesOf(const QString& objet) {
    return loadChanges(QStringLiteral("Objet"), objet);
}

// The column name goes into the statement's text and so must be a constant; the key is bound. Rows
// come in no set order, and ChangeTree sorts where order counts.
QList<SyncChange> SyncEngine::loadChanges(const QString& column, const QString& key) {
    const Rows found = rows(
        store,
        QStringLiteral("SELECT IdChange, Genre, Objet, Parent, Branche, Poste, NomPoste, Horloge, "
                       "Numero, Supprime, Nom, Texte, Theme, NomTheme, Cree, Modifie FROM "
                       "SyncChanges WHERE %1 = ?1")
            .arg(column),
        {key});
    QList<SyncChange> changes;
    for (const QList<vb::Variant>& row : found) {
        SyncChange one;
        one.id = textOf(row.at(0));
        one.genre = textOf(row.at(1));
        one.objet = textOf(row.at(2));
        one.parent = textOf(row.at(3));
        one.branche = textOf(row.at(4));
        one.poste = textOf(row.at(5));
        one.nomPoste = textOf(row.at(6));
        one.horloge = textOf(row.at(7));
        one.numero = numberOf(row.at(8));
        // The state is rebuilt with the same keys it was sent with, so that toJson() gives a form
        // that checkState() accepts.
        if (one.isMemo())
            one.etat = memoState(textOf(row.at(10)), textOf(row.at(11)), textOf(row.at(12)),
                                 textOf(row.at(13)), textOf(row.at(14)), textOf(row.at(15)));
        else
            one.etat = themeState(textOf(row.at(10)));
        // Both builders set the flag to false, so the stored one is put over it.
        one.etat.insert(QStringLiteral("supprime"), numberOf(row.at(9)) == 1);
        changes << one;
    }
    return changes;
}

// Reads a record in the form that is sent and fingerprinted; nothing if it does not exist. For a
// memo this may write too: themeGlobal() sends a theme that has no identifier yet, so a caller
// needs an open transaction and a batchMade() after it.
std::optional<QJsonObject> SyncEngine::readState(const QString& genre, qint32 local) {
    if (genre != QStringLiteral("memo")) {
        const Rows found =
            rows(store, QStringLiteral("SELECT NomTheme FROM Themes WHERE IdTheme = ?1"), {local});
        if (found.isEmpty())
            return std::nullopt;
        return themeState(textOf(found.first().at(0)));
    }
    // Dates are brought to one text form, with an empty text for none, so that the fingerprint
    // depends on the moment and not on how the column holds it. The join means that a memo without
    // its theme reads as absent.
    const Rows found = rows(
        store,
        QStringLiteral(
            "SELECT m.IdTheme, m.NomMemo, m.Memo, coalesce(strftime('%Y-%m-%d %H:%M:%S', "
            "m.DateCrMemo), ''), coalesce(strftime('%Y-%m-%d %H:%M:%S', m.DateLastMMemo), ''), "
            "t.NomTheme FROM Memos AS m JOIN Themes AS t ON t.IdTheme = m.IdTheme "
            "WHERE m.IdMemo = ?1"),
        {local});
    if (found.isEmpty())
        return std::nullopt;
    const QList<vb::Variant>& row = found.first();
    return memoState(textOf(row.at(1)), textOf(row.at(2)), themeGlobal(qint32(numberOf(row.at(0)))),
                     textOf(row.at(5)), textOf(row.at(3)), textOf(row.at(4)));
}

// The global identifier of a local theme, the smallest when several name
// it; a theme never sent is sent first.
QString SyncEngine::themeGlobal(qint32 localTheme) {
    // Taking the smallest gives the same answer each time while the mappings stay the same; a
    // varying choice would change the memo's fingerprint without an edit.
    const auto smallest = [&] {
        const Rows found = rows(store,
                                QStringLiteral("SELECT min(IdGlobal) FROM SyncIds WHERE Genre = "
                                               "'T' AND IdLocal = ?1"),
                                {localTheme});
        return found.isEmpty() ? QString() : textOf(found.first().at(0));
    };
    QString id = smallest();
    if (id.isEmpty()) {
        // captureRecord() saves the new mapping, so the second look finds it. The result stays
        // empty only if the theme itself does not exist.
        captureRecord(QStringLiteral("theme"), localTheme);
        id = smallest();
    }
    return id;
}

// The condition is SQL text with its values bound apart. A null IdLocal comes back as 0, the
// reverse of what saveMapping() does.
QList<SyncEngine::Mapping> SyncEngine::mappings(const QString& where,
                                                const vb::VariantArray& values) {
    QList<Mapping> found;
    for (const QList<vb::Variant>& row :
         rows(store,
              QStringLiteral("SELECT IdGlobal, Genre, Objet, coalesce(IdLocal, 0), Tete, "
                             "Empreinte FROM SyncIds WHERE %1 ORDER BY IdGlobal")
                  .arg(where),
              values))
        found.append({textOf(row.at(0)), textOf(row.at(1)), textOf(row.at(2)),
                      qint32(numberOf(row.at(3))), textOf(row.at(4)), textOf(row.at(5))});
    return found;
}

std::optional<SyncEngine::Mapping> SyncEngine::mapping(const QString& idGlobal) {
    const QList<Mapping> found = mappings(QStringLiteral("IdGlobal = ?1"), {idGlobal});
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

// Inserts, or updates the local record, head and fingerprint; the kind and the object stay as
// first saved. A local number of 0 is stored as null, so that it matches no record.
void SyncEngine::saveMapping(const Mapping& map) {
    run(store,
        QStringLiteral("INSERT INTO SyncIds (IdGlobal, Genre, Objet, IdLocal, Tete, Empreinte) "
                       "VALUES (?1, ?2, ?3, nullif(?4, 0), ?5, ?6) ON CONFLICT (IdGlobal) DO "
                       "UPDATE SET IdLocal = excluded.IdLocal, Tete = excluded.Tete, "
                       "Empreinte = excluded.Empreinte"),
        {map.idGlobal, map.genre, map.objet, map.idLocal, map.tete, map.empreinte});
}

// 0 means no local record, and is answered without a query.
bool SyncEngine::exists(const QString& table, const QString& key, qint32 id) {
    return id > 0 &&
           !rows(store, QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?1").arg(table, key), {id})
                .isEmpty();
}

// Writes the waiting lots as files in the order of their numbers. Readers ask for the lot after
// the last one they applied, so a failure stops the loop rather than leaving a gap. Returns false
// if anything remains unwritten, true when sharing is off.
bool SyncEngine::writePending() {
    bool ok = true;
    try {
        if (!loadComputer())
            return true;
        for (const QList<vb::Variant>& row :
             rows(store,
                  QStringLiteral("SELECT Lot, Premier, Dernier FROM SyncEnvoi ORDER BY Lot"))) {
            SyncBatch batch;
            batch.poste = poste;
            batch.nomPoste = computerName;
            batch.lot = numberOf(row.at(0));
            // In the order of their numbers, a change comes after those of this computer that it
            // was made on, as apply() needs to find the parent first.
            const Rows ids =
                rows(store,
                     QStringLiteral("SELECT IdChange FROM SyncChanges WHERE Poste = "
                                    "?1 AND Numero BETWEEN ?2 AND ?3 ORDER BY Numero"),
                     {poste, number(numberOf(row.at(1))), number(numberOf(row.at(2)))});
            for (const QList<vb::Variant>& id : ids)
                if (const std::optional<SyncChange> one = change(textOf(id.at(0))))
                    batch.changes << *one;
            QString error;
            if (!shared.write(poste, batch.lot, batch.toBytes(), &error)) {
                report(QStringLiteral("write ") + error,
                       QStringLiteral("Les modifications n'ont pas pu être écrites dans le "
                                      "dossier partagé « %1 » : %2. Elles le seront dès que "
                                      "possible.")
                           .arg(shared.path(), error));
                ok = false;
                break;
            }
            // Dropping the keys once a write succeeds lets a later failure with the same message
            // be told again.
            forget(QStringLiteral("write "));
            // Written: the batch is done with, and the texts of the changes
            // that others were made on go.
            store->BeginTrans();
            try {
                run(store, QStringLiteral("DELETE FROM SyncEnvoi WHERE Lot = ?1"),
                    {number(batch.lot)});
                // The other half of what keep() does: a parent that was still waiting kept its
                // text for the file, and loses it now. A change without children keeps its text,
                // because it is what the store shows. If this transaction fails, the lot stays in
                // SyncEnvoi and is written again next time.
                run(store,
                    QStringLiteral("UPDATE SyncChanges SET Texte = '' WHERE Poste = ?1 AND "
                                   "Numero BETWEEN ?2 AND ?3 AND IdChange IN (SELECT Parent FROM "
                                   "SyncChanges)"),
                    {poste, number(numberOf(row.at(1))), number(numberOf(row.at(2)))});
                store->CommitTrans();
            } catch (...) {
                store->RollbackTrans();
                throw;
            }
        }
    } catch (const vb::Error& error) {
        report(QStringLiteral("send ") + error.description(),
               QStringLiteral("Les modifications n'ont pas pu être envoyées au dossier partagé "
                              "« %1 » : %2")
                   .arg(shared.path(), error.description()));
        ok = false;
    }
    return ok;
}

// Applies what the other computers have put in the folder and returns the number of lots applied.
// Each computer's lots are taken strictly in order; one that is missing, unreadable or not
// applicable holds back that computer's later ones, but not the other computers'.
int SyncEngine::receive() {
    int applied = 0;
    try {
        if (!loadComputer())
            return 0;
    } catch (const vb::Error& error) {
        report(QStringLiteral("receive ") + error.description(), error.description());
        return 0;
    }
    QStringList others;
    QString error;
    if (!shared.computers(poste, &others, &error)) {
        report(QStringLiteral("folder ") + error,
               QStringLiteral("Le dossier partagé « %1 » ne peut pas être lu : %2.")
                   .arg(shared.path(), error));
        return 0;
    }
    forget(QStringLiteral("folder "));
    bool progress = true;
    // Goes round again as long as some lot was applied, since that may be what another was waiting
    // for. If A's lot 3 rests on B's lot 5, A waits in the first round, B's lot goes in, and the
    // second round applies A's. A round that applies nothing ends the loop.
    while (progress) {
        progress = false;
        for (const QString& other : others) {
            for (;;) {
                // Read from the store at each turn, because apply() records the lot in its own
                // transaction. No row means that nothing was seen, so lot 1 comes next.
                qint64 seen = 0;
                try {
                    const Rows found = rows(
                        store, QStringLiteral("SELECT Lot FROM SyncVus WHERE Poste = ?1"), {other});
                    seen = found.isEmpty() ? 0 : numberOf(found.first().at(0));
                } catch (const vb::Error&) {
                    break;
                }
                const qint64 next = seen + 1;
                const QString where =
                    shared.computerFolder(other) + QLatin1Char('/') + SyncFolder::batchName(next);
                QByteArray bytes;
                const SyncFolder::Found found = shared.read(other, next, &bytes, &error);
                // No such lot yet: everything this computer has sent so far is done.
                if (found == SyncFolder::Found::absent)
                    break;
                if (found == SyncFolder::Found::unreadable) {
                    report(QStringLiteral("read ") + where + error,
                           QStringLiteral("Le fichier « %1 » ne peut pas être lu : %2.")
                               .arg(where, error));
                    break;
                }
                // Told once for what the file holds: again if it changes.
                const QString seenAs =
                    where +
                    QString::fromLatin1(
                        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
                SyncBatch batch;
                const SyncBatch::Reading reading =
                    SyncBatch::parse(bytes, other, next, &batch, &error);
                // Damaged or of a later version: the lot is not marked as seen, so the next pass
                // reads it again and picks up a complete file when there is one.
                if (reading != SyncBatch::Reading::whole) {
                    report(QStringLiteral("parse ") + seenAs + error,
                           QStringLiteral("Le fichier « %1 » n'est pas appliqué : %2.")
                               .arg(where, error));
                    break;
                }
                const Outcome outcome = apply(batch, &error);
                // Only a refusal is told. A lot that waits for another computer's change, or for a
                // memo that is held, is an ordinary state and is tried again later.
                if (outcome == Outcome::refused)
                    report(QStringLiteral("apply ") + seenAs + error,
                           QStringLiteral("Le fichier « %1 » n'est pas appliqué : %2.")
                               .arg(where, error));
                if (outcome != Outcome::applied)
                    break;
                ++applied;
                progress = true;
            }
        }
    }
    // Kept aside for want of room: tried again only once a list has shrunk
    // (or at the first pass), so that an idle pass writes nothing.
    if (!aside.isEmpty()) {
        // With 32767 memos at the last try, the same count now means no new attempt, while 32766
        // means there is room for one. The sizes are taken again afterwards because showing may
        // have filled the place.
        const std::optional<ListSizes> now = listSizes();
        if (now &&
            (!asideSizes || now->memos < asideSizes->memos || now->themes < asideSizes->themes))
            showAside();
        asideSizes = listSizes();
    }
    // Applying may have captured local edits or sent a theme for the first time, and those lots go
    // out in the same pass.
    writePending();
    return applied;
}

// Applies a lot whole or not at all, in one transaction. Waiting means that something it rests on
// is not here yet or that a memo is held; refused means that its content does not fit the history
// or that the store failed. In both cases the capture made at the start is undone as well, and the
// next captureInside() starts again from the stored counters.
SyncEngine::Outcome SyncEngine::apply(const SyncBatch& batch, QString* why) {
    try {
        store->BeginTrans();
        try {
            // A write of this computer's not yet sent was made before what
            // arrives was known: it goes into the history first.
            captureInside();
            QHash<QString, QString> objets;
            QStringList order;
            for (const SyncChange& one : batch.changes) {
                // Already kept: not stored twice, and it does not by itself cause its object to be
                // shown again.
                if (change(one.id))
                    continue;
                if (!one.parent.isEmpty()) {
                    // Changes are kept as the loop goes, so a parent earlier in the same lot is
                    // found too. An unknown one may still come from another computer.
                    const std::optional<SyncChange> parent = change(one.parent);
                    if (!parent) {
                        store->RollbackTrans();
                        return Outcome::waiting;
                    }
                    if (parent->objet != one.objet || parent->genre != one.genre) {
                        store->RollbackTrans();
                        *why = QStringLiteral("le changement « %1 » se rattache à un autre objet")
                                   .arg(one.id);
                        return Outcome::refused;
                    }
                }
                if (one.isMemo()) {
                    // A theme is known by the id of the change that made it, so its identifier is
                    // looked up as an object. The memo waits until that theme's history has begun
                    // here.
                    const QList<SyncChange> theme = changesOf(field(one.etat, "theme"));
                    if (theme.isEmpty()) {
                        store->RollbackTrans();
                        return Outcome::waiting;
                    }
                    // Taken for a theme, another memo's mapping would be
                    // rewritten to whatever theme showing makes.
                    if (theme.first().genre != QStringLiteral("theme")) {
                        store->RollbackTrans();
                        *why = QStringLiteral("le changement « %1 » range le mémo dans un objet "
                                              "qui n'est pas un thème")
                                   .arg(one.id);
                        return Outcome::refused;
                    }
                }
                keep(one);
                // Each object is listed once, however many changes it has in the lot, and shown
                // after all of them are kept.
                if (!objets.contains(one.objet))
                    order << one.objet;
                objets.insert(one.objet, one.genre);
            }
            QStringList deletedThemes;
            // Themes come before memos, so that a memo finds its theme in place under its current
            // name. The deletions are only collected here, because memos may still be in those
            // themes until the next loop has moved or deleted them.
            for (const QString& objet : order)
                if (objets.value(objet) == QStringLiteral("theme"))
                    showTheme(objet, &deletedThemes);
            // A memo that is held stops the whole lot, not just itself: undoing everything keeps
            // the rule that a lot marked as seen was applied in full.
            for (const QString& objet : order)
                if (objets.value(objet) == QStringLiteral("memo") && !showMemo(objet)) {
                    store->RollbackTrans();
                    return Outcome::waiting;
                }
            // A theme deleted elsewhere goes once no memo is left in it.
            for (const QString& objet : deletedThemes) {
                // If a memo remains, for instance one edited here while the theme was deleted
                // elsewhere, the theme stays as well.
                const std::optional<Mapping> map = mapping(objet);
                if (map && map->idLocal > 0 &&
                    rows(store, QStringLiteral("SELECT 1 FROM Memos WHERE IdTheme = ?1"),
                         {map->idLocal})
                        .isEmpty())
                    run(store, QStringLiteral("DELETE FROM Themes WHERE IdTheme = ?1"),
                        {map->idLocal});
            }
            // A theme that showing had to name is sent as well.
            batchMade();
            // Marked as seen in the same transaction as its effects, so that a lot is neither lost
            // nor applied twice after an interruption.
            run(store,
                QStringLiteral("INSERT INTO SyncVus (Poste, Lot) VALUES (?1, ?2) ON CONFLICT "
                               "(Poste) DO UPDATE SET Lot = excluded.Lot"),
                {batch.poste, number(batch.lot)});
            // What showing wrote is in the history already.
            run(store, QStringLiteral("DELETE FROM SyncSortie"));
            // Emptying the outbox just before loses no edit: captureInside() turned the earlier
            // rows into changes at the start of this transaction.
            store->CommitTrans();
            return Outcome::applied;
        } catch (...) {
            store->RollbackTrans();
            throw;
        }
    } catch (const vb::Error& error) {
        // The counters may have gone up for changes that are now undone.
        loadComputer();
        *why = error.description();
        return Outcome::refused;
    }
}

// Brings the local theme to the head of its tree. Unlike memos, themes get no conflict copies: of
// two names given at once, only the winning one is shown. Returns false only when there is no room
// for a new theme; without a known root there is nothing to show.
bool SyncEngine::showTheme(const QString& objet, QStringList* deletedThemes) {
    const ChangeTree tree(changesOf(objet));
    const SyncChange* head = tree.head();
    if (!head)
        return true;
    Mapping map = mapping(objet).value_or(Mapping{objet, QStringLiteral("T"), objet, 0, {}, {}});
    map.tete = head->id;
    // The mapping keeps its local number, from which apply() finds the record to delete once the
    // memos are dealt with.
    if (head->deleted()) {
        deletedThemes->append(objet);
        saveMapping(map);
        return true;
    }
    const QString name = field(head->etat, "nom");
    // Never shown here, or its record is gone. A theme is matched by name before a new one is
    // made, which is how several global identifiers come to share one record.
    if (!exists(QStringLiteral("Themes"), QStringLiteral("IdTheme"), map.idLocal)) {
        // A theme of the same name here is the same theme.
        const Rows same =
            rows(store,
                 QStringLiteral("SELECT IdTheme FROM Themes WHERE NomTheme = ?1 ORDER BY IdTheme"),
                 {name});
        if (!same.isEmpty()) {
            map.idLocal = qint32(numberOf(same.first().at(0)));
        } else {
            const std::optional<qint32> id =
                freeId(QStringLiteral("Themes"), QStringLiteral("IdTheme"));
            if (!id) {
                aside.insert(objet);
                report(QStringLiteral("aside ") + objet,
                       QStringLiteral("Le thème « %1 » venu d'un autre poste est mis de côté : "
                                      "la liste des thèmes est pleine.")
                           .arg(name));
                return false;
            }
            run(store,
                QStringLiteral("INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (?1, ?2, "
                               "(SELECT coalesce(max(Rang), 0) + 1 FROM Themes))"),
                {*id, name});
            map.idLocal = *id;
        }
    } else if (readState(QStringLiteral("theme"), map.idLocal) != themeState(name)) {
        // Reached only when the stored name differs, so that showing the same head again writes
        // nothing.
        run(store, QStringLiteral("UPDATE Themes SET NomTheme = ?1 WHERE IdTheme = ?2"),
            {name, map.idLocal});
    }
    // The same fingerprint that captureRecord() would compute from the record, so that what was
    // just shown is not taken for an edit made here and sent back.
    map.empreinte = fingerprint(themeState(name));
    saveMapping(map);
    // showAside() tests this set to know whether the object found its place.
    aside.remove(objet);
    return true;
}

// The local theme in which to put a memo, made if need be; nothing only when the list of themes is
// full. The name comes from the memo's own state, which carries it so that a memo can still be
// placed when its theme was deleted elsewhere.
std::optional<qint32> SyncEngine::localTheme(const QString& global, const QString& name) {
    std::optional<Mapping> map = mapping(global);
    // Only a theme's mapping names a theme; another's is never rewritten here.
    const bool aTheme = !map || map->genre == QStringLiteral("T");
    if (!aTheme)
        map.reset();
    if (map && exists(QStringLiteral("Themes"), QStringLiteral("IdTheme"), map->idLocal))
        return map->idLocal;
    // Gone here, or never shown: the theme of that name, made again if need be.
    const Rows same = rows(
        store, QStringLiteral("SELECT IdTheme FROM Themes WHERE NomTheme = ?1 ORDER BY IdTheme"),
        {name});
    qint32 local = 0;
    if (!same.isEmpty()) {
        local = qint32(numberOf(same.first().at(0)));
    } else {
        const std::optional<qint32> id =
            freeId(QStringLiteral("Themes"), QStringLiteral("IdTheme"));
        if (!id)
            return std::nullopt;
        run(store,
            QStringLiteral("INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (?1, ?2, "
                           "(SELECT coalesce(max(Rang), 0) + 1 FROM Themes))"),
            {*id, name});
        local = *id;
    }
    // The mapping records the theme's present head, so that a later edit here is made on top of
    // it. With neither a head nor an earlier mapping there is no change to build on, and nothing
    // is saved.
    const ChangeTree tree(changesOf(global));
    const SyncChange* head = tree.head();
    Mapping kept = map.value_or(Mapping{global, QStringLiteral("T"), global, 0, {}, {}});
    kept.idLocal = local;
    kept.tete = head ? head->id : kept.tete;
    kept.empreinte = fingerprint(themeState(name));
    if (aTheme && !kept.tete.isEmpty())
        saveMapping(kept);
    return local;
}

// Gives each branch of the memo's tree a record of its own: the object first, then its conflict
// copies. Returns false only for a held memo that would have to change; the caller then undoes the
// transaction, as earlier branches may already be written.
bool SyncEngine::showMemo(const QString& objet) {
    const ChangeTree tree(changesOf(objet));
    const QList<ChangeTree::Branch> branches = tree.branches();
    QSet<QString> shown;
    for (const ChangeTree::Branch& branch : branches) {
        shown.insert(branch.id);
        const SyncChange& leaf = *branch.leaf;
        Mapping map =
            mapping(branch.id).value_or(Mapping{branch.id, QStringLiteral("M"), objet, 0, {}, {}});
        const bool present = exists(QStringLiteral("Memos"), QStringLiteral("IdMemo"), map.idLocal);
        // The held memo blocks only if its head moves. When the branch still ends in the change
        // already shown, there is nothing new to put over it.
        if (present && map.idLocal == heldMemo && map.tete != leaf.id)
            return false;
        map.tete = leaf.id;
        // The record goes but the mapping stays, with the deletion as its head and no local
        // number.
        if (leaf.deleted()) {
            if (present)
                run(store, QStringLiteral("DELETE FROM Memos WHERE IdMemo = ?1"), {map.idLocal});
            map.idLocal = 0;
            map.empreinte.clear();
            saveMapping(map);
            continue;
        }
        // The change that began a copy was made on another branch, so its `branche` is not the
        // copy's id and the title gets the suffix. Once the copy is edited, captureRecord() sends
        // the copy's id as `branche` along with a title that already has the suffix, and it is not
        // added a second time.
        QString title = field(leaf.etat, "nom");
        if (branch.fork && leaf.branche != branch.id)
            title += conflictSuffix(*branch.fork);
        const std::optional<qint32> theme =
            localTheme(field(leaf.etat, "theme"), field(leaf.etat, "nomTheme"));
        // Saves the head without a record. The report's key holds the branch, so each copy is told
        // once.
        const auto keepAside = [&] {
            aside.insert(objet);
            report(QStringLiteral("aside ") + branch.id,
                   QStringLiteral("Le mémo « %1 » venu d'un autre poste est mis de côté : la liste "
                                  "est pleine (%2 au plus).")
                       .arg(title)
                       .arg(ceiling));
            map.idLocal = 0;
            // Marked, so that a later run tries it again.
            map.empreinte = keptAside;
            saveMapping(map);
        };
        if (!theme) {
            keepAside();
            continue;
        }
        const vb::VariantArray values = {*theme, title, field(leaf.etat, "texte"),
                                         field(leaf.etat, "cree"), field(leaf.etat, "modifie")};
        // Looking for a twin is only for a branch without a mapping; one whose record was deleted
        // here has a mapping and gets a new record instead. In the query, ?4 is 1 for the object
        // itself and 0 for a copy. A copy may therefore take only a memo with no mapping at all,
        // while the object may also take one whose every mapping is an untouched first change of
        // this computer's.
        qint32 local = present ? map.idLocal : 0;
        if (!present && !mapping(branch.id)) {
            // The same memo made on this computer before it joined is this
            // one; so is one sent by this computer but never changed since
            // nor seen elsewhere (both joined before seeing the other's), whose
            // two global identifiers then name it.
            const Rows same = rows(
                store,
                QStringLiteral(
                    "SELECT m.IdMemo FROM Memos AS m WHERE m.IdTheme = ?1 AND m.NomMemo = ?2 AND "
                    "m.Memo = ?3 AND NOT EXISTS (SELECT 1 FROM SyncIds AS s WHERE s.Genre = 'M' "
                    "AND s.IdLocal = m.IdMemo AND NOT (?4 AND s.Objet = s.IdGlobal AND s.Tete = "
                    "s.IdGlobal AND EXISTS (SELECT 1 FROM SyncChanges AS c WHERE c.IdChange = "
                    "s.IdGlobal AND c.Poste = ?5) AND NOT EXISTS (SELECT 1 FROM SyncChanges AS c "
                    "WHERE c.Objet = s.Objet AND c.IdChange <> s.IdGlobal))) ORDER BY m.IdMemo"),
                {*theme, title, field(leaf.etat, "texte"), qint32(branch.id == objet ? 1 : 0),
                 poste});
            if (!same.isEmpty())
                local = qint32(numberOf(same.first().at(0)));
        }
        if (local == 0) {
            const std::optional<qint32> id =
                freeId(QStringLiteral("Memos"), QStringLiteral("IdMemo"));
            if (!id) {
                keepAside();
                continue;
            }
            // Placed last in the list: its Rang is one more than the highest.
            local = *id;
            run(store,
                QStringLiteral("INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, "
                               "DateLastMMemo, Rang) VALUES (?6, ?1, ?2, ?3, ?4, ?5, (SELECT "
                               "coalesce(max(Rang), 0) + 1 FROM Memos))"),
                QList(values) << vb::Variant(local));
        } else {
            // Moved into another theme, it comes last there.
            run(store,
                QStringLiteral("UPDATE Memos SET Rang = (SELECT coalesce(max(Rang), 0) + 1 FROM "
                               "Memos) WHERE IdMemo = ?2 AND IdTheme <> ?1"),
                {*theme, local});
            // Runs after the update of Rang, which compares the old theme with the new one and
            // would find them equal once this has written. The condition skips a record that
            // already holds all five values.
            run(store,
                QStringLiteral("UPDATE Memos SET IdTheme = ?1, NomMemo = ?2, Memo = ?3, "
                               "DateCrMemo = ?4, DateLastMMemo = ?5 WHERE IdMemo = ?6 AND NOT "
                               "(IdTheme = ?1 AND NomMemo = ?2 AND Memo = ?3 AND DateCrMemo = ?4 "
                               "AND DateLastMMemo = ?5)"),
                QList(values) << vb::Variant(local));
        }
        map.idLocal = local;
        // Taken from the record as it reads now, with the suffix and the dates as the store gives
        // them back. A fingerprint of the received state could differ from that, and the next
        // capture would then send an edit that nobody made.
        map.empreinte =
            fingerprint(readState(QStringLiteral("memo"), local).value_or(QJsonObject()));
        saveMapping(map);
        aside.remove(objet);
    }
    // A branch that the tree no longer has (another change won since) gives
    // way to the ones it has now.
    for (const Mapping& map : mappings(QStringLiteral("Objet = ?1"), {objet}))
        if (!shown.contains(map.idGlobal) && map.idLocal > 0) {
            // Both the record and its mapping go. A mapping without a record, such as a deleted
            // branch's, is left alone.
            run(store, QStringLiteral("DELETE FROM Memos WHERE IdMemo = ?1"), {map.idLocal});
            run(store, QStringLiteral("DELETE FROM SyncIds WHERE IdGlobal = ?1"), {map.idGlobal});
        }
    return true;
}

// Tries again what found no room, each object in its own transaction, so that one that still does
// not fit leaves the others in place. It goes over a copy because showing adds to and removes from
// `aside`.
void SyncEngine::showAside() {
    const QSet<QString> waiting = aside;
    for (const QString& objet : waiting) {
        try {
            store->BeginTrans();
            try {
                captureInside();
                // An object is named by the change that made it, so looking that change up gives
                // its kind.
                const std::optional<SyncChange> root = change(objet);
                QStringList deletedThemes;
                if (root && root->isMemo())
                    showMemo(objet);
                else if (root)
                    showTheme(objet, &deletedThemes);
                // The set is changed in memory by the show methods and is not undone by a
                // rollback, so it still tells the outcome here.
                if (aside.contains(objet)) {
                    // Still no room: nothing is written.
                    store->RollbackTrans();
                    // The undone transaction may have captured edits or named a theme; neither
                    // those changes nor the numbers they used may remain in memory.
                    made.clear();
                    loadComputer();
                    continue;
                }
                batchMade();
                run(store, QStringLiteral("DELETE FROM SyncSortie"));
                store->CommitTrans();
            } catch (...) {
                store->RollbackTrans();
                throw;
            }
        } catch (const vb::Error&) {
            loadComputer();
        }
    }
}

// Counts both lists for receive(). A failure gives nothing rather than zeros, which would look
// like lists that had shrunk.
std::optional<SyncEngine::ListSizes> SyncEngine::listSizes() {
    try {
        const Rows found = rows(store, QStringLiteral("SELECT (SELECT count(*) FROM Memos), "
                                                      "(SELECT count(*) FROM Themes)"));
        if (found.isEmpty())
            return std::nullopt;
        return ListSizes{numberOf(found.first().at(0)), numberOf(found.first().at(1))};
    } catch (const vb::Error&) {
        return std::nullopt;
    }
}

// The smallest unused number from 1. With 1, 2 and 5 taken, the numbers without a successor are 2
// and 5, and the smaller plus one gives 3. With 2 and 3 taken, or in an empty table, 1 is free.
std::optional<qint32> SyncEngine::freeId(const QString& table, const QString& key) {
    const Rows found = rows(
        store, QStringLiteral("SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM %1 WHERE %2 = 1) THEN 1 "
                              "ELSE (SELECT min(t.%2) + 1 FROM %1 AS t WHERE NOT EXISTS "
                              "(SELECT 1 FROM %1 AS u WHERE u.%2 = t.%2 + 1)) END")
                   .arg(table, key));
    // A list without gaps up to 32767 gives 32768, which is over the ceiling: there is no room.
    const qint64 id = found.isEmpty() ? 0 : numberOf(found.first().at(0));
    if (id < 1 || id > ceiling)
        return std::nullopt;
    return qint32(id);
}

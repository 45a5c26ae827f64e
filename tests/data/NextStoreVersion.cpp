/*
 * Derives a store layout one number above the newest known one and keeps it registered while the
 * object lives. The constructor hands the result of layout() to StoreVersions, and the destructor
 * calls removeAdded() there, so the state it changes is shared by the whole program.
 */
#include "NextStoreVersion.h"

#include "data/StoreVersions.h"

#include <stdexcept>

StoreVersion NextStoreVersion::layout() {
    StoreVersion next = StoreVersions::newest();
    next.number += 1;
    // Assigned, not appended: these steps replace those of the copied layout. Their order counts,
    // since the index and the INSERT both need the table made before them.
    next.steps = {
        QStringLiteral("ALTER TABLE Memos ADD COLUMN Epingle INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("CREATE TABLE Etiquettes (\n"
                       "    IdEtiquette INTEGER PRIMARY KEY,\n"
                       "    IdMemo INTEGER NOT NULL REFERENCES Memos (IdMemo),\n"
                       "    Texte TEXT NOT NULL\n"
                       ")"),
        QStringLiteral("CREATE INDEX EtiquettesParMemo ON Etiquettes (IdMemo)"),
        QStringLiteral("INSERT INTO Etiquettes (IdMemo, Texte) SELECT IdMemo, 'ancien' FROM Memos"),
    };
    // Rewritten in place, so the query keeps its one entry under that name.
    for (auto& [name, sql] : next.queries)
        if (name == QStringLiteral("sp_memo_getall"))
            sql =
                QStringLiteral("SELECT IdMemo, NomMemo, Memo, DateCrMemo, DateLastMMemo, Epingle "
                               "FROM Memos WHERE IdTheme = ?1 ORDER BY Epingle DESC, Rang, IdMemo");
    next.queries.append({QStringLiteral("sp_Memo_Epingler"),
                         QStringLiteral("UPDATE Memos SET Epingle = ?1 WHERE IdMemo = ?2")});
    next.queries.append(
        {QStringLiteral("sp_Etiquette_GetAll"),
         QStringLiteral("SELECT Texte FROM Etiquettes WHERE IdMemo = ?1 ORDER BY IdEtiquette")});
    next.readableTables << QStringLiteral("Etiquettes");
    next.writableTables << QStringLiteral("Etiquettes");
    next.keyColumns.append({QStringLiteral("Etiquettes"), QStringLiteral("IdEtiquette")});
    return next;
}

NextStoreVersion::NextStoreVersion() {
    // A throw here leaves the object unbuilt, so its destructor does not run.
    if (!StoreVersions::add(layout()))
        throw std::logic_error("the next layout is already known");
}

NextStoreVersion::~NextStoreVersion() {
    StoreVersions::removeAdded();
}

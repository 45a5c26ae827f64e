#pragma once

#include "data/ado/Connection.h"
#include "data/ado/Recordset.h"
#include "runtime/Variant.h"

#include <QString>
#include <memory>

// Runs one named stored query of the memo store over a borrowed connection.
// Catches nothing: every failure of the access layer goes to the caller.
class clsDataSource {
public:
    // The query's records (a closed recordset for a query that returns none).
    std::shared_ptr<ado::Recordset> Lire(const QString& NomProcedure,
                                         const vb::VariantArray& parametres);
    // No object keeps the connection set before; never raises.
    void setConnect(const std::shared_ptr<ado::Connection>& vdata);
    // Number of records affected; 0 when run without parameters.
    qint32 Ecrire(const QString& NomProcedure, const vb::VariantArray& parametres);
    // The identity that the store generated last on the connection.
    qint32 AddWithSerial(const QString& NomProcedure, const vb::VariantArray& parametres);
    // Runs an SQL text on the connection; number of records affected.
    qint16 DirecExec(const QString& vdata);

private:
    std::shared_ptr<ado::Recordset>
    run(const QString& NomProcedure, const vb::VariantArray& parametres, qint32* recordsAffected);

    std::shared_ptr<ado::Connection> cnxSource;
};

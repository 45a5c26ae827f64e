#pragma once

#include "data/ado/AdoConstants.h"
#include "data/ado/Recordset.h"
#include "runtime/Variant.h"

#include <QString>
#include <memory>

namespace ado {

class Connection;

// One command on an open connection: an SQL text (adCmdText) or the name of a
// stored query of the store (adCmdStoredProc), with parameter values by
// position.
class Command {
public:
    void setActiveConnection(const std::shared_ptr<Connection>& connection);
    std::shared_ptr<Connection> ActiveConnection() const { return connection; }
    void setCommandText(const QString& text) { commandText = text; }
    QString CommandText() const { return commandText; }
    void setCommandType(qint32 type);
    qint32 CommandType() const { return commandType; }

    // Raises vb::Error (source "ADODB.Command") on any failure: no open
    // connection, unknown stored query, parameter values that do not match,
    // or an error of the store.
    std::shared_ptr<Recordset> Execute(qint32* recordsAffected = nullptr,
                                       const vb::VariantArray* parameters = nullptr,
                                       qint32 options = adOptionUnspecified);

private:
    std::shared_ptr<Connection> connection;
    QString commandText;
    qint32 commandType = adCmdText;
};

} // namespace ado

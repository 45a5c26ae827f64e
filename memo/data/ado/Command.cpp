/*
 * Holds a connection, a text and its type until Execute turns them into one call on the
 * connection's provider. A stored query's name becomes its SQL on the way.
 */
#include "data/ado/Command.h"

#include "data/ado/AdoConstants.h"
#include "data/ado/AdoError.h"
#include "data/ado/Connection.h"
#include "data/ado/SqliteProvider.h"

namespace ado {

namespace {
const QString source = QStringLiteral("ADODB.Command");
} // namespace

void Command::setActiveConnection(const std::shared_ptr<Connection>& value) {
    connection = value;
}

void Command::setCommandType(qint32 type) {
    if (type != adCmdText && type != adCmdStoredProc)
        throw adoError(adErrInvalidArgument, source);
    commandType = type;
}

std::shared_ptr<Recordset> Command::Execute(qint32* recordsAffected,
                                            const vb::VariantArray* parameters, qint32) {
    if (!connection)
        throw adoError(adErrInvalidConnection, source);
    // Asked for at each run, since the connection may have been closed after it was set; a closed
    // one raises here under this command's source.
    SqliteProvider& store = connection->provider(source);
    const QString sql =
        commandType == adCmdStoredProc ? store.storedQuery(commandText, source) : commandText;
    return store.execute(sql, parameters, recordsAffected, source);
}

} // namespace ado

/*
 * Builds the Jet connection string from a folder and opens a client-cursor connection with it;
 * user, password and options stay at their neutral values, since the string names the store.
 */
#include "support/StoreConnection.h"

QString StoreConnection::connectionString(const QString& folder) {
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + folder +
           QStringLiteral("\\Memo.mdb;Persist Security Info=False");
}

std::shared_ptr<ado::Connection> StoreConnection::open(const QString& folder) {
    auto connection = std::make_shared<ado::Connection>();
    connection->setCursorLocation(ado::adUseClient);
    connection->setConnectionString(connectionString(folder));
    connection->Open(QString(), QString(), QString(), ado::adConnectUnspecified);
    return connection;
}

/*
 * Opens a store from a connection string and passes SQL, transactions and version requests to the
 * provider that holds it. The `store` pointer is the open state itself: Open fills it, Close
 * empties it, and the methods that need the store reach it through provider(), which raises when
 * it is empty. The transaction flag is kept beside it, so a second begin or an unmatched commit or
 * rollback is refused before the provider is called.
 */
#include "data/ado/Connection.h"

#include "data/ado/AdoError.h"
#include "data/ado/SqliteProvider.h"
#include "data/ado/StorePolicy.h"

#include <QDir>
#include <QHash>

namespace ado {

namespace {

const QString source = QStringLiteral("ADODB.Connection");
const QString jetProvider = QStringLiteral("Microsoft.Jet.OLEDB.4.0");

// key=value pairs separated by semicolons; keys without regard to case, values
// optionally in double or single quotes.
QHash<QString, QString> parse(const QString& text) {
    // Keys are stored in lower case, so Open must look them up that way. A key given twice keeps
    // its last value, and a tail without an equals sign is ignored.
    QHash<QString, QString> pairs;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype equals = text.indexOf(QLatin1Char('='), at);
        if (equals < 0)
            break;
        const QString key = text.mid(at, equals - at).trimmed().toLower();
        qsizetype valueStart = equals + 1;
        while (valueStart < text.size() && text.at(valueStart).isSpace())
            ++valueStart;
        QString value;
        if (valueStart < text.size() &&
            (text.at(valueStart) == QLatin1Char('"') || text.at(valueStart) == QLatin1Char('\''))) {
            // Quotes let a value hold a semicolon: Data Source="a;b.db";x=1 gives a;b.db, and the
            // scan resumes at x. A quote never closed takes the rest of the text.
            const QChar quote = text.at(valueStart);
            const qsizetype close = text.indexOf(quote, valueStart + 1);
            const qsizetype end = close < 0 ? text.size() : close;
            value = text.mid(valueStart + 1, end - valueStart - 1);
            const qsizetype next = text.indexOf(QLatin1Char(';'), end);
            at = next < 0 ? text.size() : next + 1;
        } else {
            const qsizetype next = text.indexOf(QLatin1Char(';'), valueStart);
            const qsizetype end = next < 0 ? text.size() : next;
            value = text.mid(valueStart, end - valueStart).trimmed();
            at = end + 1;
        }
        if (!key.isEmpty())
            pairs.insert(key, value);
    }
    return pairs;
}

} // namespace

Connection::Connection() = default;
Connection::~Connection() = default;

void Connection::setCursorLocation(qint32 value) {
    if (value != adUseServer && value != adUseClient)
        throw adoError(adErrInvalidArgument, source);
    cursorLocation = value;
}

void Connection::setConnectionString(const QString& value) {
    if (store)
        throw adoError(adErrObjectOpen, source);
    connectionString = value;
}

void Connection::Open(const QString& text, const QString&, const QString&, qint32) {
    if (store)
        throw adoError(adErrObjectOpen, source);
    // Replaced before any check, so an opening that fails still leaves the new text as the
    // connection string.
    if (!text.isEmpty())
        connectionString = text;
    const QHash<QString, QString> pairs = parse(connectionString);
    const QString provider = pairs.value(QStringLiteral("provider"));
    if (provider.isEmpty())
        throw vb::Error(adErrProviderNotFound, source,
                        QStringLiteral("La chaîne de connexion ne nomme aucun fournisseur "
                                       "(Provider)."));
    if (provider.compare(jetProvider, Qt::CaseInsensitive) != 0)
        throw vb::Error(
            adErrProviderNotFound, source,
            QStringLiteral("Le fournisseur « %1 » est introuvable : seul le fournisseur "
                           "« %2 » est disponible.")
                .arg(provider, jetProvider));
    QString path = pairs.value(QStringLiteral("data source"));
    if (path.isEmpty())
        throw vb::Error(adErrProvider, source,
                        QStringLiteral("La chaîne de connexion ne nomme aucun fichier de base de "
                                       "données (Data Source)."));
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A relative path is resolved against the process's current directory at this moment. `store`
    // is assigned once the provider is built, so a constructor that throws leaves the connection
    // closed.
    store = std::make_unique<SqliteProvider>(
        QDir::cleanPath(QDir::current().absoluteFilePath(path)), source, applicationPolicy());
}

std::shared_ptr<Recordset> Connection::Execute(const QString& commandText, qint32* recordsAffected,
                                               qint32) {
    return provider(source).execute(commandText, nullptr, recordsAffected, source);
}

qint32 Connection::State() const {
    return store ? adStateOpen : adStateClosed;
}

void Connection::Close() {
    // Closed before it is destroyed, because destruction alone records nothing of the file. The
    // connection string stays, so Open without a text can reopen the same store.
    if (store)
        store->close();
    store.reset();
    transactionOpen = false;
}

qint32 Connection::BeginTrans() {
    // The closed state is tested first: without a store the caller gets the invalid connection
    // error, not one about transactions.
    SqliteProvider& open = provider(source);
    if (transactionOpen)
        throw adoError(adErrTransactionOpen, source);
    open.begin(source);
    // Set after begin has succeeded; a busy store that raises leaves no transaction to end.
    transactionOpen = true;
    return 1;
}

void Connection::CommitTrans() {
    SqliteProvider& open = provider(source);
    if (!transactionOpen)
        throw adoError(adErrNoTransaction, source);
    // Cleared before the call, which may raise: the transaction is over in either case, and a flag
    // left set would make the next BeginTrans refuse.
    transactionOpen = false;
    open.commit(source);
}

void Connection::RollbackTrans() {
    SqliteProvider& open = provider(source);
    if (!transactionOpen)
        throw adoError(adErrNoTransaction, source);
    transactionOpen = false;
    open.rollback(source);
}

QString Connection::StoreVersion() const {
    return provider(source).storeVersion();
}

bool Connection::OnlyOwnChanges(const QString& earlier, const QString& later, qint64 changes) {
    return SqliteProvider::onlyOwnChanges(earlier, later, changes);
}

SqliteProvider& Connection::provider(const QString& errorSource) const {
    // The caller's source name goes into the error, so a Command on a closed connection reports
    // itself and not the connection. The reference is valid until Close.
    if (!store)
        throw adoError(adErrInvalidConnection, errorSource);
    return *store;
}

} // namespace ado

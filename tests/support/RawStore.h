#pragma once

#include <QString>
#include <QStringList>

// A database file reached directly, without the program's provider and its
// rules: how a test sets up or looks at a store, as another program would.
class RawStore {
public:
    // Runs SQL on the file (made when absent); a failure fails the test.
    static void exec(const QString& path, const QString& sql);
    // The first column of the first row of a query, its parameters bound to
    // `arguments` in order; a null text when there is no row.
    static QString value(const QString& path, const QString& sql,
                         const QStringList& arguments = {});
    // Replaces the SQL text of the store's query `name`; a query that is not
    // there fails the test.
    static void replaceQuery(const QString& path, const QString& name, const QString& sql);
};

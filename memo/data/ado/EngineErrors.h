#pragma once

#include "runtime/Error.h"

#include <QString>

struct sqlite3;

namespace ado {

// What the engine reports on a store, and the provider's own limits, told in
// French to whoever uses the store.
class EngineErrors {
public:
    // `largestText`: the longest text, in UTF-8 bytes, that the store takes.
    explicit EngineErrors(qint64 largestText);

    // The description of the failure `code` (an extended result code) of `db`.
    QString describe(sqlite3* db, int code) const;
    // A text refused before it reaches the store, and one found in it.
    QString tooLongToWrite(qint64 size) const;
    QString tooLongToShow(const QString& field, qint64 size) const;

    // The provider's error with `description`, raised as from `source`.
    static vb::Error providerError(const QString& source, const QString& description);

    // A count as the French write it, its thousands apart.
    static QString number(qint64 count);

private:
    QString megabytes() const;

    qint64 largest;
};

} // namespace ado

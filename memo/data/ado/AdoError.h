#pragma once

#include "runtime/Error.h"

#include <QString>

namespace ado {

// Numbers of the errors that the access layer raises, as its callers know them.
enum AdoErrorNumber : qint32 {
    adErrInvalidArgument = 3001,
    adErrNoCurrentRecord = 3021,
    adErrItemNotFound = 3265,
    adErrDataConversion = 3421,
    adErrObjectClosed = 3704,
    adErrObjectOpen = 3705,
    adErrProviderNotFound = 3706,
    adErrInvalidConnection = 3709,
    // What the store itself reports (the provider's generic failure).
    adErrProvider = static_cast<qint32>(0x80004005),
    // A command whose parameter values do not match its parameters.
    adErrParameters = static_cast<qint32>(0x80040E10),
    // Committing or undoing a transaction that was never begun.
    adErrNoTransaction = static_cast<qint32>(0x8004D00E),
    // Beginning a transaction while one is open: they do not nest.
    adErrTransactionOpen = static_cast<qint32>(0x8004D013),
};

// An access-layer error with its standard French description.
vb::Error adoError(qint32 number, const QString& source);

} // namespace ado

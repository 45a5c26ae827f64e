/*
 * Runs stored queries by name, or plain SQL text, on one connection kept between calls. Named
 * queries go through run(), which builds a new command each time and executes it with or without
 * values; SQL text goes straight to the connection. setConnect() has to supply the connection
 * before anything is run.
 */
#include "data/clsDataSource.h"

#include "data/ado/AdoConstants.h"
#include "data/ado/Command.h"
#include "runtime/Conversions.h"
#include "runtime/Error.h"

using ado::adCmdStoredProc;
using ado::adCmdText;
using ado::adOptionUnspecified;

std::shared_ptr<ado::Recordset> clsDataSource::run(const QString& NomProcedure,
                                                   const vb::VariantArray& parametres,
                                                   qint32* recordsAffected) {
    ado::Command command;
    command.setActiveConnection(cnxSource);
    command.setCommandText(NomProcedure);
    command.setCommandType(adCmdStoredProc);
    // An empty array has an upper bound of -1. No count pointer is passed on here, so the 0 set by
    // Ecrire() stays.
    if (vb::UBound(parametres) <= -1)
        return command.Execute(nullptr, nullptr, adOptionUnspecified);
    return command.Execute(recordsAffected, &parametres, adOptionUnspecified);
}

std::shared_ptr<ado::Recordset> clsDataSource::Lire(const QString& NomProcedure,
                                                    const vb::VariantArray& parametres) {
    return run(NomProcedure, parametres, nullptr);
}

void clsDataSource::setConnect(const std::shared_ptr<ado::Connection>& vdata) {
    // A null pointer is ignored and the current connection stays.
    if (vdata)
        cnxSource = vdata;
}

qint32 clsDataSource::Ecrire(const QString& NomProcedure, const vb::VariantArray& parametres) {
    qint32 count = 0;
    run(NomProcedure, parametres, &count);
    return count;
}

qint32 clsDataSource::AddWithSerial(const QString& NomProcedure,
                                    const vb::VariantArray& parametres) {
    qint32 count = 0;
    run(NomProcedure, parametres, &count);
    // It must use the same connection, right after the insertion, as another insertion in between
    // would change the identity.
    ado::Command identity;
    identity.setActiveConnection(cnxSource);
    identity.setCommandText(QStringLiteral("select @@identity"));
    identity.setCommandType(adCmdText);
    const std::shared_ptr<ado::Recordset> result =
        identity.Execute(nullptr, nullptr, adOptionUnspecified);
    return vb::CLng(result->Fields().Item(0).Value());
}

qint16 clsDataSource::DirecExec(const QString& vdata) {
    if (!cnxSource)
        throw vb::Error::runtime(vb::errObjectVariableNotSet);
    // The count comes back as 16 bits, so 32767 is the largest possible result.
    qint32 count = 0;
    cnxSource->Execute(vdata, &count, adOptionUnspecified);
    return vb::CInt(vb::Variant(count));
}

#pragma once

#include "data/ado/Connection.h"
#include "data/ado/Recordset.h"
#include "data/clsDataSource.h"
#include "runtime/Variant.h"

#include <QString>
#include <memory>

// The program-wide variables. They live for the whole run and start empty.
namespace Memo {

extern std::shared_ptr<ado::Connection> cnxMemo; // the one open connection to the store
extern QString strConnexion;
extern std::shared_ptr<clsDataSource> dsMemo;    // data source of the latest store operation
extern std::shared_ptr<ado::Recordset> rsThemes; // result of the latest theme query
extern std::shared_ptr<ado::Recordset> rsMemos;  // result of the latest memo query
extern bool bRemplissage; // a list is being filled: memo-list refreshes do nothing
extern vb::Variant strNomAppli;
extern vb::Variant vIndexTheme; // remembered list positions, as read from the settings
extern vb::Variant vIndexMemo;
extern vb::Variant bContenuModifie;
extern vb::Variant vIdMemo;

} // namespace Memo

/*
 * Holds the storage of the program-wide variables; main takes the store connection from here for
 * the day's copy.
 */
#include "mainwindow/Memo.h"

namespace Memo {

std::shared_ptr<ado::Connection> cnxMemo;
QString strConnexion;
std::shared_ptr<clsDataSource> dsMemo;
std::shared_ptr<ado::Recordset> rsThemes;
std::shared_ptr<ado::Recordset> rsMemos;
bool bRemplissage = false;
vb::Variant strNomAppli;
vb::Variant vIndexTheme;
vb::Variant vIndexMemo;
vb::Variant bContenuModifie;
vb::Variant vIdMemo;

} // namespace Memo

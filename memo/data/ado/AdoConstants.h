#pragma once

#include <QtGlobal>

// The access layer's enumerated values under their usual names, so that code
// that sets a cursor location or a command type says which one.
namespace ado {

enum CursorLocationEnum : qint32 {
    adUseNone = 1,
    adUseServer = 2,
    adUseClient = 3,
};

enum CommandTypeEnum : qint32 {
    adCmdUnspecified = -1,
    adCmdText = 1,
    adCmdTable = 2,
    adCmdStoredProc = 4,
    adCmdUnknown = 8,
};

enum ObjectStateEnum : qint32 {
    adStateClosed = 0,
    adStateOpen = 1,
};

enum LockTypeEnum : qint32 {
    adLockUnspecified = -1,
    adLockReadOnly = 1,
    adLockPessimistic = 2,
    adLockOptimistic = 3,
    adLockBatchOptimistic = 4,
};

enum ExecuteOptionEnum : qint32 {
    adOptionUnspecified = -1,
};

enum ConnectOptionEnum : qint32 {
    adConnectUnspecified = -1,
};

} // namespace ado

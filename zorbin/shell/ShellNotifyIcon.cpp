/*
 * Exports an unmangled C entry that hands its arguments to NotifyArea::notify and returns its
 * result.
 */
#include "zorbin/shell/NotifyArea.h"

#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t Shell_NotifyIconA(uint32_t dwMessage,
                                                                            void* lpData) {
    return NotifyArea::notify(dwMessage, lpData);
}

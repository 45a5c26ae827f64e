#include "zorbin/shell/NotifyIconRecord.h"

#include "runtime/AnsiCodePage.h"
#include "zorbin/shell/NotifyIconData.h"

#include <cstring>

std::optional<NotifyIconRecord> NotifyIconRecord::decode(const void* data) {
    if (data == nullptr)
        return std::nullopt;
    // The size comes first, so that a record of another size is never read
    // past its end; copied out so that it need not be aligned.
    uint32_t size = 0;
    std::memcpy(&size, data, sizeof size);
    if (size != sizeof(NOTIFYICONDATAA))
        return std::nullopt;
    NOTIFYICONDATAA raw;
    std::memcpy(&raw, data, sizeof raw);

    NotifyIconRecord record;
    record.window = raw.hWnd;
    record.id = raw.uID;
    record.flags = raw.uFlags;
    record.callbackMessage = raw.uCallbackMessage;
    record.iconHandle = raw.hIcon;
    // The tip ends at its first NUL; a field with none is read whole.
    const char* end = static_cast<const char*>(std::memchr(raw.szTip, 0, sizeof raw.szTip));
    const qsizetype length = end ? end - raw.szTip : qsizetype(sizeof raw.szTip);
    record.tip = vb::fromAnsi(QByteArray(raw.szTip, length));
    return record;
}

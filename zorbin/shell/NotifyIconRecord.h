#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// A notification icon record as the caller handed it over, with its tip read
// as text.
struct NotifyIconRecord {
    uint32_t window = 0;
    uint32_t id = 0;
    uint32_t flags = 0;
    uint32_t callbackMessage = 0;
    uint32_t iconHandle = 0;
    QString tip;

    // Nothing for a null pointer or a record that does not say it has the
    // size this shell knows.
    static std::optional<NotifyIconRecord> decode(const void* data);
};

#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The record by which a window asks the shell for a notification icon, laid out
// as the shell reads it: little-endian 32-bit fields, 88 bytes in all.
struct NOTIFYICONDATAA {
    uint32_t cbSize;
    uint32_t hWnd;
    uint32_t uID;
    uint32_t uFlags;
    uint32_t uCallbackMessage;
    uint32_t hIcon;
    char szTip[64];
};

static_assert(sizeof(NOTIFYICONDATAA) == 88);
static_assert(std::is_standard_layout_v<NOTIFYICONDATAA>);
static_assert(offsetof(NOTIFYICONDATAA, hWnd) == 4);
static_assert(offsetof(NOTIFYICONDATAA, uCallbackMessage) == 16);
static_assert(offsetof(NOTIFYICONDATAA, hIcon) == 20);
static_assert(offsetof(NOTIFYICONDATAA, szTip) == 24);

// What is asked of the shell.
constexpr uint32_t NIM_ADD = 0;
constexpr uint32_t NIM_MODIFY = 1;
constexpr uint32_t NIM_DELETE = 2;

// Which fields of the record are meant.
constexpr uint32_t NIF_MESSAGE = 1;
constexpr uint32_t NIF_ICON = 2;
constexpr uint32_t NIF_TIP = 4;

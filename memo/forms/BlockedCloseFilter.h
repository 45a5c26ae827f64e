#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>

namespace forms {

// The toolkit drops a window manager's close of a window that a modal box
// blocks: at log-off the main window would then stay, its box waiting for an
// answer. This filter turns such a close of a form into a close from outside,
// which answers the boxes as their cancel would and then unloads the form.
class BlockedCloseFilter : public QAbstractNativeEventFilter {
public:
    // The atoms WM_PROTOCOLS and WM_DELETE_WINDOW of the display.
    BlockedCloseFilter(std::uint32_t protocols, std::uint32_t deleteWindow);

    // Installs one filter for the application, on X11 only.
    static void installOnce();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::uint32_t protocols;
    std::uint32_t deleteWindow;
};

} // namespace forms

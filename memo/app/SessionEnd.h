#pragma once

#include <QObject>
#include <QPointer>

namespace forms {
class Form;
}

// Ends the run with the window's unload, as a close from outside does, when the
// session ends without a signal or a close reaching the window:
// - the session manager's "die" comes as a request to quit the application,
//   which the toolkit answers by closing the visible windows only, so that a
//   window hidden in the tray would end without its unload;
// - when the X connection breaks, the toolkit ends the process with exit()
//   from inside its event processing, and the stack never unwinds: an exit
//   hook unloads the window there, with nothing reaching the display.
// Made once the window is up: before, there is nothing to save.
class SessionEnd : public QObject {
    Q_OBJECT
public:
    explicit SessionEnd(forms::Form* window, QObject* parent = nullptr);
    ~SessionEnd() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void atExit();

    QPointer<forms::Form> window;
};

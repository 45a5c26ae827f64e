#pragma once

#include "forms/Event.h"

#include <QWidget>
#include <exception>

class QEventLoop;

namespace forms {

// A form: a top-level window with Load and Unload events, shown modeless or
// modal. Left, Top, Width and Height are the outer frame in twips.
class Form : public QWidget {
    Q_OBJECT
public:
    enum BorderStyleConstant {
        vbBSNone = 0,
        vbFixedSingle = 1,
        vbSizable = 2,
        vbFixedDialog = 3,
    };
    enum StartUpPositionConstant {
        vbStartUpManual = 0,
        vbStartUpOwner = 1,
        vbStartUpScreen = 2,
    };
    enum FormShowConstant { vbModeless = 0, vbModal = 1 };

    explicit Form(QWidget* parent = nullptr);

    // Loads the form (raising Load once) unless it is loaded.
    void load();
    // Raises Unload and ends the form: it is hidden, and a modal Show returns.
    // The control that has the focus loses it first.
    void unload();
    bool Loaded() const { return loaded; }
    // The Unload handlers are running: the form is on its way out.
    bool Unloading() const { return unloading; }
    // Closed from outside: by the window manager, at log-off, or on a signal.
    // Unloads the form, once the boxes and dialogs open above it have been
    // answered as their cancel would; unlike a close of the widget, it also
    // reaches a form that is being closed already. True when the form ended.
    bool closeFromOutside();

    // Loads the form if needed and shows it. Modal (style 1): returns when the
    // form has been unloaded. It is then a dialog of its owner (by default the
    // active window, else the program's shown form): it blocks that window
    // only, start-up position 1 centres on it, and it takes the keyboard back
    // when the form has gone.
    void Show(int modal = vbModeless, QWidget* owner = nullptr);
    void Hide() { hide(); }
    bool Visible() const { return isVisible(); }
    void setVisible(bool visible) override;
    void SetFocus();

    QString Caption() const { return windowTitle(); }
    void setCaption(const QString& caption);
    // Moving a shown window puts it on the screen painted at once, even from
    // a loop that never returns to the event loop.
    float Left() const;
    float Top() const;
    float Width() const;
    float Height() const;
    void setLeft(float twips);
    void setTop(float twips);
    void setWidth(float twips);
    void setHeight(float twips);
    // The inner size, as designed.
    void setClientSize(double width, double height);

    int BorderStyle() const { return borderStyle; }
    void setBorderStyle(int value);
    bool ControlBox() const { return controlBox; }
    void setControlBox(bool value);
    bool ShowInTaskbar() const { return showInTaskbar; }
    void setShowInTaskbar(bool value);
    int StartUpPosition() const { return startUpPosition; }
    void setStartUpPosition(int value) { startUpPosition = value; }
    bool Moveable() const { return moveable; }
    void setMoveable(bool value) { moveable = value; }
    void setBackColor(quint32 color);
    void setForeColor(quint32 color);

    Event Load;
    Event Unload;

signals:
    // The form has ended, whatever its Unload handlers did.
    void unloaded();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyWindowFlags();
    void placeAtStart();
    // The window the form's native window belongs to, or none.
    void setTransientParent(QWidget* parent);
    bool frameless() const;
    QSize frameExtra() const;
    void markSkipTaskbar();
    void markFrame();
    void showMoved();

    // How long a move waits at most for the window's first exposure, in ms.
    static constexpr int exposureWait = 200;
    void raiseUnload(bool fromUser);

    bool loaded = false;
    bool loading = false;
    bool unloading = false;
    bool placed = false;
    int borderStyle = vbSizable;
    bool controlBox = true;
    bool showInTaskbar = true;
    int startUpPosition = vbStartUpManual;
    bool moveable = true;
    // Shown as a modal dialog: a dialog window, transient for its owner.
    bool dialog = false;
    QWidget* owner = nullptr;
    QEventLoop* modalLoop = nullptr;
    std::exception_ptr modalError;
};

} // namespace forms

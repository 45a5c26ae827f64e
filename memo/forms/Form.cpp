#include "forms/Form.h"

#include "forms/BlockedCloseFilter.h"
#include "forms/CommandButton.h"
#include "forms/DialogResponder.h"
#include "forms/Dialogs.h"
#include "forms/ModalStack.h"
#include "forms/Twips.h"
#include "forms/WindowManager.h"
#include "forms/WindowSystem.h"
#include "runtime/App.h"
#include "runtime/Error.h"

#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <qdrawutil.h>

namespace forms {

namespace {

// The window the form was opened from when none is given and none is active
// (the keyboard is in another program's window): the program's shown form.
QWidget* shownForm(const QWidget* except) {
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window != except && qobject_cast<Form*>(window) && window->isVisible() &&
            !window->isMinimized())
            return window;
    }
    return nullptr;
}

} // namespace

Form::Form(QWidget* parent) : QWidget(parent, Qt::Window) {
    applyWindowFlags();
    BlockedCloseFilter::installOnce();
}

void Form::load() {
    // Showing the form from its own load handler does not load it again, even
    // when something unloaded it meanwhile.
    if (loaded || loading)
        return;
    loaded = true;
    loading = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{loading};
    Load.raise();
}

void Form::unload() {
    raiseUnload(false);
}

void Form::raiseUnload(bool fromUser) {
    // A second close arriving while the handlers run (a signal during the
    // slide-out) does not run them again.
    if (!loaded || unloading)
        return;
    unloading = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{unloading};
    // What the box holding the focus does when the focus leaves it (saving an
    // edit) comes before the form goes.
    QWidget* focused = focusWidget();
    if (focused && focused->hasFocus())
        focused->clearFocus();
    if (fromUser)
        Unload.raiseFromUser();
    else
        Unload.raise();
    loaded = false;
    placed = false;
    hide();
    if (modalLoop)
        modalLoop->quit();
    emit unloaded();
}

void Form::Show(int modal, QWidget* ownerWidget) {
    load();
    if (!loaded)
        return;
    if (modal != vbModal) {
        if (dialog) {
            dialog = false;
            applyWindowFlags();
        }
        setTransientParent(nullptr);
        show();
        return;
    }
    if (ModalStack::Cancelling() || WindowSystem::Gone()) {
        // The program is being closed: the dialog is cancelled before it shows.
        raiseUnload(true);
        return;
    }
    if (modalLoop)
        throw vb::Error(400, vb::App::EXEName(),
                        QStringLiteral("Feuille déjà affichée ; affichage modal impossible"));
    owner = ownerWidget ? ownerWidget : QApplication::activeWindow();
    if (!owner || owner == this)
        owner = shownForm(this);
    if (isVisible())
        hide();
    // A dialog of the window it was opened from: the manager keeps it above
    // that window, and minimises or restores the two together. It blocks that
    // window only, so that the tray icon still hears clicks, which bring back
    // a dialog the manager has minimised.
    dialog = true;
    applyWindowFlags();
    // Changing the flags may have made the native window again, without its
    // owner: a form placed before would then block nothing.
    setTransientParent(owner ? owner->window() : nullptr);
    setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    show();
    raise();
    activateWindow();

    QEventLoop loop;
    modalLoop = &loop;
    modalError = nullptr;
    // A close from outside cancels the dialog as its cancel button would: it
    // is unloaded, and nothing it holds is stored.
    const ModalStack::Entry open(this, [this] { raiseUnload(true); });
    if (DialogResponder* responder = Dialogs::responder()) {
        QTimer::singleShot(0, this, [this, responder] {
            try {
                responder->modalForm(*this);
            } catch (...) {
                modalError = std::current_exception();
                hide();
                if (modalLoop)
                    modalLoop->quit();
            }
        });
    }
    if (loaded)
        loop.exec(QEventLoop::DialogExec);
    modalLoop = nullptr;
    if (isVisible())
        hide();
    setWindowModality(Qt::NonModal);
    // Some managers give the keyboard to no window when a dialog goes: the
    // keys typed next would be lost. The window it was opened from takes it
    // back, at the control that had it.
    if (owner && !WindowSystem::Gone())
        WindowManager::giveFocus(owner->window());
    owner = nullptr;
    if (modalError)
        std::rethrow_exception(std::exchange(modalError, nullptr));
}

void Form::setVisible(bool visible) {
    if (visible && !loaded) {
        load();
        if (!loaded)
            return;
    }
    if (WindowSystem::Gone())
        return;
    if (visible && !placed) {
        // The frame's size is known once the native window exists.
        create();
        placeAtStart();
    }
    QWidget::setVisible(visible);
}

void Form::setTransientParent(QWidget* parent) {
    create();
    if (QWindow* window = windowHandle())
        window->setTransientParent(parent ? parent->windowHandle() : nullptr);
}

void Form::SetFocus() {
    if (!isVisible())
        throw vb::Error::runtime(vb::errInvalidProcedureCall);
    raise();
    activateWindow();
}

void Form::setCaption(const QString& caption) {
    const bool wasFrameless = frameless();
    setWindowTitle(caption);
    if (frameless() != wasFrameless)
        applyWindowFlags();
}

QSize Form::frameExtra() const {
    return frameGeometry().size() - size();
}

float Form::Left() const {
    return Twips::fromPixels(pos().x());
}
float Form::Top() const {
    return Twips::fromPixels(pos().y());
}
float Form::Width() const {
    return Twips::fromPixels(frameGeometry().width());
}
float Form::Height() const {
    return Twips::fromPixels(frameGeometry().height());
}

void Form::setLeft(float twips) {
    placed = true;
    move(Twips::toPixels(twips), pos().y());
    showMoved();
}

void Form::setTop(float twips) {
    placed = true;
    move(pos().x(), Twips::toPixels(twips));
    showMoved();
}

void Form::showMoved() {
    // A window moved step by step from a busy loop gets no chance to paint:
    // the toolkit paints only once the window system has exposed it, and a
    // window placed wholly off the screen is never exposed. So once part of
    // it is on the screen, let the exposure in (window system events only,
    // for a few milliseconds), then put the painted contents on the screen
    // at every step.
    QWindow* window = windowHandle();
    if (!window || !isVisible() || WindowSystem::Gone())
        return;
    if (!window->isExposed()) {
        if (!QGuiApplication::primaryScreen()->geometry().intersects(frameGeometry()))
            return;
        QElapsedTimer waited;
        waited.start();
        while (!window->isExposed() && waited.elapsed() < exposureWait)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
        if (!window->isExposed())
            return;
    }
    if (QBackingStore* store = backingStore())
        store->flush(QRegion(rect()), window);
}

namespace {

void resizeWindow(QWidget* window, QSize size, bool fixed) {
    size = size.expandedTo(QSize(1, 1));
    if (fixed)
        window->setFixedSize(size);
    else
        window->resize(size);
}

} // namespace

void Form::setWidth(float twips) {
    const bool fixed = borderStyle != vbSizable;
    resizeWindow(this, QSize(Twips::toPixels(twips) - frameExtra().width(), height()), fixed);
}

void Form::setHeight(float twips) {
    const bool fixed = borderStyle != vbSizable;
    resizeWindow(this, QSize(width(), Twips::toPixels(twips) - frameExtra().height()), fixed);
}

void Form::setClientSize(double clientWidth, double clientHeight) {
    resizeWindow(this, QSize(Twips::toPixels(clientWidth), Twips::toPixels(clientHeight)),
                 borderStyle != vbSizable);
}

void Form::setBorderStyle(int value) {
    const QSize client = size();
    borderStyle = value;
    if (value == vbSizable) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        setFixedSize(client);
    }
    applyWindowFlags();
}

void Form::setControlBox(bool value) {
    controlBox = value;
    applyWindowFlags();
}

void Form::setShowInTaskbar(bool value) {
    showInTaskbar = value;
}

void Form::setBackColor(quint32 color) {
    Twips::setColor(this, QPalette::Window, color);
    setAutoFillBackground(true);
}

void Form::setForeColor(quint32 color) {
    Twips::setColor(this, QPalette::WindowText, color);
}

bool Form::frameless() const {
    // Without a caption and a control box there is no title bar to draw.
    return borderStyle == vbBSNone || (!controlBox && windowTitle().isEmpty());
}

void Form::applyWindowFlags() {
    Qt::WindowFlags flags = dialog ? Qt::Dialog : Qt::Window;
    if (frameless()) {
        flags |= Qt::FramelessWindowHint;
    } else {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (controlBox) {
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            if (borderStyle == vbSizable)
                flags |= Qt::WindowMinMaxButtonsHint;
        }
    }
    if (flags == windowFlags())
        return;
    const bool wasVisible = isVisible();
    setWindowFlags(flags);
    if (wasVisible)
        QWidget::setVisible(true);
}

void Form::placeAtStart() {
    placed = true;
    QRect area;
    if (startUpPosition == vbStartUpOwner && owner)
        area = owner->window()->frameGeometry();
    else if (startUpPosition == vbStartUpOwner || startUpPosition == vbStartUpScreen)
        area = QGuiApplication::primaryScreen()->geometry();
    else
        return;
    const QSize outer = frameGeometry().size();
    move(area.x() + (area.width() - outer.width()) / 2,
         area.y() + (area.height() - outer.height()) / 2);
}

void Form::markSkipTaskbar() {
    WindowManager::keepOffTaskbar(this);
}

void Form::markFrame() {
    // Without a control box the toolkit names only the functions in the Motif
    // hints and leaves the decorations to the manager, which then draws its
    // minimise and maximise buttons anyway: name the decorations too.
    if (frameless() || controlBox)
        return;
    WindowManager::askFrame(this, borderStyle == vbSizable);
}

bool Form::closeFromOutside() {
    // Boxes and dialogs still open above the form are answered as their
    // cancel would first, and the form unloads once their callers have gone
    // on with that answer. A dialog that is itself the innermost one simply
    // ends, as its cancel button would.
    if (ModalStack::depth() > 0 && ModalStack::innermost() != this && !WindowSystem::Gone()) {
        ModalStack::closeOnceAnswered(this);
        return false;
    }
    // Already ending.
    if (unloading)
        return false;
    raiseUnload(true);
    return true;
}

void Form::closeEvent(QCloseEvent* event) {
    event->setAccepted(closeFromOutside());
}

void Form::showEvent(QShowEvent* event) {
    // Before the window is mapped, which is when the desktop reads the state.
    if (!showInTaskbar && isWindow())
        markSkipTaskbar();
    if (isWindow())
        markFrame();
    QWidget::showEvent(event);
}

void Form::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool escape = event->key() == Qt::Key_Escape;
    const bool plain =
        event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if ((enter || escape) && plain) {
        const QList<CommandButton*> buttons = findChildren<CommandButton*>();
        for (CommandButton* button : buttons) {
            if ((enter ? button->Default() : button->Cancel()) && button->isEnabled() &&
                button->isVisible() && button->window() == this) {
                button->click();
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

void Form::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // A window without a title bar still shows its border.
    if (frameless() && borderStyle != vbBSNone) {
        QPainter painter(this);
        qDrawWinPanel(&painter, rect(), palette(), false);
    }
}

} // namespace forms

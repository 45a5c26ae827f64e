/*
 * Gives each test a registered library and a new control, and calls the control by member
 * identifier through IDispatch. SetUp registers first, since createControl makes the control by
 * ProgID. release drops the two references to the control but keeps the sink, so its records can
 * still be read. Mouse notices go to the window named in the last shell record, so a call must
 * have reached the shell before post or notify.
 */
#include "ZorbinHost.h"

#include "com/ServerLibraries.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

void ZorbinHost::SetUp() {
    QString error;
    ASSERT_EQ(com::ServerLibraries::registerServer(QStringLiteral(ZORBIN_LIBRARY), &error),
              com::S_OK)
        << error.toStdString();
    createControl();
}

void ZorbinHost::TearDown() {
    // The fixture's references go first, so that they do not keep the library in use when unused
    // ones are unloaded.
    release();
    com::ServerLibraries::CoFreeUnusedLibraries();
}

com::ComPtr<com::IUnknown> ZorbinHost::createControl() {
    control = com::ServerLibraries::CreateObject(QStringLiteral("Zorbin.Zorbin"));
    dispatch = control.queryInterface<com::IDispatch>(com::IDispatch::interfaceId);
    // On a second call this replaces the earlier sink, and its records go with it.
    sink = std::make_unique<RecordingSink>(zorbinIds::events);
    EXPECT_EQ(sink->connect(control.get()), com::S_OK);
    return control;
}

void ZorbinHost::release() {
    dispatch.reset();
    control.reset();
}

vb::Variant ZorbinHost::get(com::DISPID member) {
    vb::VariantArray args;
    vb::Variant result;
    dispatch->Invoke(member, com::InvokeKind::PropertyGet, args, &result);
    return result;
}

void ZorbinHost::let(com::DISPID member, const vb::Variant& value) {
    vb::VariantArray args{value};
    dispatch->Invoke(member, com::InvokeKind::PropertyLet, args, nullptr);
}

void ZorbinHost::set(com::DISPID member, const vb::Variant& value) {
    vb::VariantArray args{value};
    dispatch->Invoke(member, com::InvokeKind::PropertySet, args, nullptr);
}

vb::Variant ZorbinHost::call(com::DISPID member) {
    vb::VariantArray args;
    // Starts as a text, so that a method which leaves an empty result can be told from one that
    // never touches it.
    vb::Variant result = QStringLiteral("not set");
    dispatch->Invoke(member, com::InvokeKind::Method, args, &result);
    return result;
}

QWidget* ZorbinHost::trayWindow() const {
    if (shell.calls().isEmpty())
        return nullptr;
    return QWidget::find(ShellRecorder::field(shell.calls().last().record, 4));
}

void ZorbinHost::post(int mouseMessage) {
    QWidget* target = trayWindow();
    ASSERT_NE(target, nullptr);
    // The message number travels as the x position of a mouse move: 513 is sent as the point (513,
    // 0). The event queue owns the event once it is posted.
    QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseMove, QPointF(mouseMessage, 0),
                                                        QPointF(mouseMessage, 0), Qt::NoButton,
                                                        Qt::NoButton, Qt::NoModifier));
}

void ZorbinHost::notify(int mouseMessage) {
    post(mouseMessage);
    QCoreApplication::processEvents();
}

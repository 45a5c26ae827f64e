// A host of the tray icon control for the end-to-end test: registers the
// library given on the command line, makes the control by ProgID, gives it a
// picture and a tooltip, shows it, and prints every event it gets, one per
// line. A line "release" on its standard input lets the control go while the
// host goes on running ("relâché" once done); the host ends when its input
// closes.

#include "ZorbinIds.h"
#include "com/EventSink.h"
#include "com/ServerLibraries.h"
#include "com/StdPicture.h"
#include "runtime/Error.h"

#include <QApplication>
#include <QPainter>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Each event as a line: its name, then its arguments.
void tell(com::DISPID member, const vb::VariantArray& args) {
    static const char* names[] = {"?", "Click", "DblClick", "MouseUp", "MouseDown"};
    QString line = QString::fromLatin1(member >= 1 && member <= 4 ? names[member] : names[0]);
    for (const vb::Variant& a : args)
        line += QLatin1Char(' ') +
                (a.type() == vb::VarType::Long ? QString::number(a.asLong()) : a.typeName());
    say(line);
}

QIcon trayIcon() {
    QPixmap pixmap(22, 22);
    pixmap.fill(QColor(0, 160, 60));
    QPainter painter(&pixmap);
    painter.setBrush(QColor(250, 220, 40));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(5, 5, 12, 12);
    return QIcon(pixmap);
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        say(QStringLiteral("usage : tray_host BIBLIOTHÈQUE"));
        return 2;
    }
    QString error;
    if (com::FAILED(
            com::ServerLibraries::registerServer(QString::fromLocal8Bit(argv[1]), &error))) {
        say(QStringLiteral("inscription impossible : ") + error);
        return 1;
    }
    const auto sink = com::EventSink::create(zorbinIds::events, &tell);
    com::EventSink::Connection connection;
    com::ComPtr<com::IUnknown> control;
    try {
        control = com::ServerLibraries::CreateObject(QStringLiteral("Zorbin.Zorbin"));
        auto dispatch = control.queryInterface<com::IDispatch>(com::IDispatch::interfaceId);
        if (com::FAILED(sink->connect(control.get(), &connection))) {
            say(QStringLiteral("connexion aux événements impossible"));
            return 1;
        }

        vb::VariantArray args{com::StdPicture::toVariant(com::StdPicture::fromIcon(trayIcon()))};
        dispatch->Invoke(zorbinIds::Picture, com::InvokeKind::PropertySet, args, nullptr);
        args = {QStringLiteral("Tarvelle\nClic : Afficher / Masquer")};
        dispatch->Invoke(zorbinIds::ToolTipText, com::InvokeKind::PropertyLet, args, nullptr);
        args = {};
        dispatch->Invoke(zorbinIds::Show, com::InvokeKind::Method, args, nullptr);
        vb::Variant shown;
        dispatch->Invoke(zorbinIds::EstAffiche, com::InvokeKind::PropertyGet, args, &shown);
        say(QStringLiteral("EstAffiche %1").arg(shown.asBoolean() ? "Vrai" : "Faux"));
    } catch (const vb::Error& e) {
        say(e.source() + QStringLiteral(" : ") + e.description());
        return 1;
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) {
            pending.append(buffer, qsizetype(got));
            while (pending.contains('\n')) {
                const QByteArray line = pending.left(pending.indexOf('\n')).trimmed();
                pending.remove(0, pending.indexOf('\n') + 1);
                if (line == "release" && control) {
                    connection.disconnect();
                    control.reset();
                    say(QStringLiteral("relâché"));
                }
            }
            return;
        }
        input.setEnabled(false);
        connection.disconnect();
        control.reset();
        say(QStringLiteral("fin"));
        QApplication::quit();
    });
    return application.exec();
}

// regserver: registers a component library in the user's class registry,
// unregisters it, or shows what it declares.
//   regserver LIBRARY        registers (calls its DllRegisterServer)
//   regserver /u LIBRARY     unregisters (calls its DllUnregisterServer)
//   regserver /info LIBRARY  shows its type library, pictures and version
//                            information without loading it

#include "com/Resources.h"
#include "com/ServerLibraries.h"
#include "com/TypeLibrary.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtEndian>
#include <cstdio>

namespace {

void print(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
}

// Goes to stderr, apart from what print sends to stdout, so the output of /info can be redirected
// without the messages.
void printError(const QString& text) {
    std::fputs(("regserver : " + text).toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}

QString kindName(com::InvokeKind kind) {
    switch (kind) {
    case com::InvokeKind::Method:
        return QStringLiteral("méthode");
    case com::InvokeKind::PropertyGet:
        return QStringLiteral("propget");
    case com::InvokeKind::PropertyLet:
        return QStringLiteral("proplet");
    case com::InvokeKind::PropertySet:
        return QStringLiteral("propset");
    }
    // Reached only for a value outside the four kinds; the column then stays blank.
    return {};
}

// Builds a line in the manner of a Basic declaration, such as "Move(ByVal X As Single, ByRef Y As
// Long) As Boolean". Without parameters the brackets stay, empty.
QString signature(const com::TypeLibrary::Member& m) {
    QStringList parameters;
    for (const auto& p : m.parameters)
        parameters.append(
            QStringLiteral("%1 %2 As %3")
                .arg(p.byReference ? QStringLiteral("ByRef") : QStringLiteral("ByVal"), p.name,
                     p.type));
    QString text =
        m.name + QLatin1Char('(') + parameters.join(QStringLiteral(", ")) + QLatin1Char(')');
    // A member that returns nothing has an empty type here and gets no "As" part.
    if (!m.returnType.isEmpty())
        text += QStringLiteral(" As ") + m.returnType;
    return text;
}

void printTypeLibrary(const com::TypeLibrary& library) {
    // The first arg call fills %1 to %3 at once, and each later one fills the lowest number still
    // left, so the calls must keep the order of the numbers in the text.
    print(QStringLiteral("Bibliothèque de types %1 %2, version %3, langue %4, attributs : %5")
              .arg(library.name, library.uuid.toString(), library.version())
              .arg(library.locale)
              .arg(library.flags.join(QLatin1Char(' '))));
    for (const QString& imported : library.imports)
        print(QStringLiteral("  importe %1").arg(imported));
    for (const auto& i : library.interfaces) {
        print(
            QStringLiteral("  %1 %2 %3 [%4]")
                .arg(i.dispatchOnly ? QStringLiteral("dispinterface") : QStringLiteral("interface"),
                     i.name, i.uuid.toString(), i.flags.join(QLatin1Char(' '))));
        for (const auto& m : i.members) {
            // Taken as unsigned, a negative id shows as eight hexadecimal digits: -4 gives
            // 0xfffffffc. The width of -8 pads the kind on the right, so the signatures line up.
            print(QStringLiteral("    0x%1  %2  %3")
                      .arg(quint32(m.id), 8, 16, QLatin1Char('0'))
                      .arg(kindName(m.kind), -8)
                      .arg(signature(m)));
            if (!m.description.isEmpty())
                print(QStringLiteral("                 « %1 »").arg(m.description));
        }
    }
    for (const auto& c : library.classes) {
        print(QStringLiteral("  classe %1 %2 [%3]")
                  .arg(c.name, c.uuid.toString(), c.flags.join(QLatin1Char(' '))));
        print(QStringLiteral("    interface par défaut %1, source par défaut %2")
                  .arg(c.defaultInterface, c.defaultSource));
        print(QStringLiteral("    ProgID %1, modèle de threads %2, état 0x%3, image %4")
                  .arg(c.progId, c.threadingModel)
                  .arg(c.miscStatus, 0, 16)
                  .arg(c.toolboxBitmap));
    }
    for (const auto& e : library.enumerations) {
        print(QStringLiteral("  énumération %1 %2 (%3 octets)")
                  .arg(e.name, e.uuid.toString())
                  .arg(e.size));
        for (const auto& v : e.values)
            print(QStringLiteral("    %1 = %2").arg(v.name).arg(v.value));
    }
}

void printBitmap(quint32 id, const QByteArray& data) {
    // The last field read below is the 2 bytes at offset 28, so 30 bytes are the least that will
    // do; "BM" is the mark that opens a BMP file.
    if (data.size() < 30 || !data.startsWith("BM")) {
        print(QStringLiteral("Image %1 : pas une image BMP (%2 octets)").arg(id).arg(data.size()));
        return;
    }
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    // Width, height and bits per pixel stand at offsets 18, 22 and 28, little-endian. A BMP stored
    // from the top row down has a negative height, so -15 is shown as 15.
    print(QStringLiteral("Image %1 : %2 x %3, %4 bits par pixel")
              .arg(id)
              .arg(qFromLittleEndian<qint32>(p + 18))
              .arg(qAbs(qFromLittleEndian<qint32>(p + 22)))
              .arg(qFromLittleEndian<quint16>(p + 28)));
}

// Prints the resources in the order they are found, with a blank line before each, and returns the
// exit code. A type library that cannot be parsed ends the listing at once, so the resources after
// it are not shown.
int showInfo(const QString& path) {
    QString error;
    const std::optional<com::Resources> resources = com::Resources::fromFile(path, &error);
    if (!resources) {
        printError(QStringLiteral("lecture des ressources impossible : %1").arg(error));
        return 1;
    }
    print(QStringLiteral("Bibliothèque %1").arg(QFileInfo(path).absoluteFilePath()));
    bool sawTypeLibrary = false;
    for (const auto& r : resources->all()) {
        print(QString());
        if (r.type == QStringLiteral("TYPELIB")) {
            const std::optional<com::TypeLibrary> library = com::TypeLibrary::parse(r.data, &error);
            if (!library) {
                printError(error);
                return 1;
            }
            printTypeLibrary(*library);
            sawTypeLibrary = true;
        } else if (r.type == QStringLiteral("BITMAP")) {
            printBitmap(r.id, r.data);
        } else if (r.type == QStringLiteral("VERSION")) {
            print(QStringLiteral("Informations de version %1 :").arg(r.id));
            // trimmed() drops the line break at the end, which split would otherwise turn into an
            // empty last line.
            for (const QByteArray& line : r.data.trimmed().split('\n'))
                print(QStringLiteral("  ") + QString::fromUtf8(line));
        } else {
            print(QStringLiteral("Ressource %1 %2 : %3 octets")
                      .arg(r.type)
                      .arg(r.id)
                      .arg(r.data.size()));
        }
    }
    // Checked after the loop, so a file without a type library still has its other resources
    // listed before the call ends with 1.
    if (!sawTypeLibrary) {
        printError(QStringLiteral("« %1 » ne contient pas de bibliothèque de types").arg(path));
        return 1;
    }
    return 0;
}

// What the library says while it registers (why the registry cannot be
// written) reads as the tool's own message.
void printMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    // The message type is not looked at, so a warning and a debug line read alike, and both go to
    // stderr.
    printError(text);
}

// Returns 2, which lets a script tell a wrong command line from an operation that failed, which
// gives 1.
int usage() {
    printError(QStringLiteral("usage : regserver [/u | /info] BIBLIOTHÈQUE"));
    return 2;
}

} // namespace

// Chooses the action by the number of arguments: one is a library to register, two are an option
// and a library. The exit code is 0 for success, 1 for a failed operation and 2 for wrong usage.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // Installed before a library is registered or unregistered, so that what is logged meanwhile
    // passes through printMessage.
    qInstallMessageHandler(printMessage);
    // Drops the program's own name, so arguments[0] is the first word the user typed.
    const QStringList arguments = application.arguments().mid(1);
    const QStringList options = {QStringLiteral("/u"), QStringLiteral("/info")};
    // An option standing alone is not taken for a library's name: "regserver /u" fails this test,
    // then the one for two arguments, and shows the usage.
    if (arguments.size() == 1 && !options.contains(arguments[0].toLower())) {
        QString error;
        if (com::FAILED(com::ServerLibraries::registerServer(arguments[0], &error))) {
            printError(
                QStringLiteral("échec de l'inscription de « %1 » : %2").arg(arguments[0], error));
            return 1;
        }
        print(QStringLiteral("« %1 » est inscrite.").arg(arguments[0]));
        return 0;
    }
    if (arguments.size() != 2)
        return usage();
    // Lower case, as in the test above, so /U and /INFO work too.
    const QString option = arguments[0].toLower();
    if (option == QStringLiteral("/u")) {
        QString error;
        if (com::FAILED(com::ServerLibraries::unregisterServer(arguments[1], &error))) {
            printError(QStringLiteral("échec de la désinscription de « %1 » : %2")
                           .arg(arguments[1], error));
            return 1;
        }
        print(QStringLiteral("« %1 » est désinscrite.").arg(arguments[1]));
        return 0;
    }
    if (option == QStringLiteral("/info"))
        return showInfo(arguments[1]);
    // Two arguments with an unknown option in front, such as "/x" and a library, end here with
    // nothing done.
    return usage();
}

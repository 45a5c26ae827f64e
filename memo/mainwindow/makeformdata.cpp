// Writes the saved properties of the main window's controls, which the build
// compiles into the program as the window's saved data: the picture of the
// tray icon control.
//
// makeformdata OUTPUT

#include "com/PropertyBag.h"
#include "com/StdPicture.h"
#include "mainwindow/Pictures.h"
#include "runtime/Error.h"

#include <QGuiApplication>
#include <QSaveFile>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage : makeformdata FICHIER\n", stderr);
        return 2;
    }
    QGuiApplication application(argc, argv);
    try {
        const auto bag = com::PropertyBag::create();
        bag->WriteProperty(
            QStringLiteral("Picture"),
            com::StdPicture::toVariant(com::StdPicture::fromIcon(Pictures::windowIcon())),
            vb::Variant());
        QSaveFile file(QString::fromLocal8Bit(argv[1]));
        if (!file.open(QIODevice::WriteOnly) || file.write(bag->toData()) < 0 || !file.commit()) {
            std::fprintf(stderr, "makeformdata : écriture impossible de %s (%s)\n", argv[1],
                         qPrintable(file.errorString()));
            return 1;
        }
    } catch (const vb::Error& error) {
        std::fprintf(stderr, "makeformdata : %s\n", qPrintable(error.description()));
        return 1;
    }
    return 0;
}

// Writes the saved properties of the main window's controls, which the build
// compiles into the program as the window's saved data: the picture of the
// tray icon control, drawn in an SVG file.
//
// makeformdata PICTURE OUTPUT

#include "com/PropertyBag.h"
#include "com/StdPicture.h"
#include "pictures/Pictures.h"
#include "runtime/Error.h"

#include <QGuiApplication>
#include <QSaveFile>
#include <cstdio>

namespace {

// The tray shows the icon at its own size: from a small panel's to twice the
// pixels of a large one.
const QList<int> trayFrames{16, 24, 32, 48, 64};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage : makeformdata IMAGE FICHIER\n", stderr);
        return 2;
    }
    QGuiApplication application(argc, argv);
    const QString picturePath = QString::fromLocal8Bit(argv[1]);
    const QIcon picture = Pictures::icon(picturePath, trayFrames);
    if (picture.isNull()) {
        std::fprintf(stderr, "makeformdata : %s n'est pas une image SVG lisible\n", argv[1]);
        return 1;
    }
    try {
        const auto bag = com::PropertyBag::create();
        bag->WriteProperty(QStringLiteral("Picture"),
                           com::StdPicture::toVariant(com::StdPicture::fromIcon(picture)),
                           vb::Variant());
        QSaveFile file(QString::fromLocal8Bit(argv[2]));
        if (!file.open(QIODevice::WriteOnly) || file.write(bag->toData()) < 0 || !file.commit()) {
            std::fprintf(stderr, "makeformdata : écriture impossible de %s (%s)\n", argv[2],
                         qPrintable(file.errorString()));
            return 1;
        }
    } catch (const vb::Error& error) {
        std::fprintf(stderr, "makeformdata : %s\n", qPrintable(error.description()));
        return 1;
    }
    return 0;
}

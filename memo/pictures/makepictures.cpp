// Draws the window's pictures once, at build time, at the sizes and device
// pixel ratios the window asks for, so that a start reads them instead of
// drawing them: files named "name-WxH@R.png" drawn from name.svg.
//
// makepictures DRAWINGS OUTPUT NAME...

#include "pictures/Pictures.h"

#include <QDir>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSaveFile>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage : makepictures DOSSIER_DES_DESSINS DOSSIER_DE_SORTIE NOM...\n", stderr);
        return 2;
    }
    QGuiApplication application(argc, argv);
    const QDir drawings(QString::fromLocal8Bit(argv[1]));
    const QDir output(QString::fromLocal8Bit(argv[2]));
    if (!QDir().mkpath(output.path())) {
        std::fprintf(stderr, "makepictures : dossier %s impossible à créer\n", argv[2]);
        return 1;
    }
    static const QRegularExpression named(QStringLiteral("^([a-z]+)-(\\d+)x(\\d+)@([12])\\.png$"));
    for (int index = 3; index < argc; ++index) {
        const QString name = QString::fromLocal8Bit(argv[index]);
        const QRegularExpressionMatch match = named.match(name);
        if (!match.hasMatch()) {
            std::fprintf(stderr, "makepictures : nom d'image incorrect : %s\n", argv[index]);
            return 1;
        }
        const QString source = drawings.filePath(match.captured(1) + QStringLiteral(".svg"));
        const QSize size(match.captured(2).toInt(), match.captured(3).toInt());
        const QPixmap drawn = Pictures::render(source, size, match.captured(4).toInt());
        if (drawn.isNull()) {
            std::fprintf(stderr, "makepictures : %s n'est pas une image SVG lisible\n",
                         qPrintable(source));
            return 1;
        }
        QSaveFile file(output.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || !drawn.toImage().save(&file, "PNG") ||
            !file.commit()) {
            std::fprintf(stderr, "makepictures : écriture impossible de %s\n",
                         qPrintable(output.filePath(name)));
            return 1;
        }
    }
    return 0;
}

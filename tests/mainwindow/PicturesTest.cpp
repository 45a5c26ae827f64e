// The window's pictures, rendered from their SVG files for a device pixel
// ratio, and the tray picture as the window's saved data keeps it.

#include "pictures/Pictures.h"
#include "com/PngImage.h"
#include "com/PropertyBag.h"
#include "com/StdPicture.h"
#include "support/TempFolder.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct ButtonPicture {
    const char* file;
    QPixmap (*make)(qreal ratio);
};

const ButtonPicture buttonPictures[] = {
    {"ajouter.svg", &Pictures::add},      {"renommer.svg", &Pictures::rename},
    {"supprimer.svg", &Pictures::remove}, {"deplacer.svg", &Pictures::move},
    {"masquer.svg", &Pictures::hide},
};

// The notes' outline: a line one logical pixel wide on the half pixel, which
// only a drawing made for twice the pixels covers fully; an enlarged one only
// blends it with its neighbours.
const QColor outline(120, 96, 20);

QString picture(const char* file) {
    return QStringLiteral(":/pictures/") + QLatin1String(file);
}

// Brings a picture into one format, because QImage treats images of different formats as unequal;
// premultiplied, fully transparent pixels become identical whatever colour they hid. The ratio is
// set to 1 so that only device pixels count here; tests that care about it check it on the pixmap.
QImage pixels(const QPixmap& pixmap) {
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    return image;
}

// Counts only fully opaque pixels within 4 steps on each channel, so for the outline's red of 120
// it accepts 116 to 124. That leaves room for rounding but not for a line clearly blended with its
// neighbours.
int countOf(const QImage& image, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor seen = image.pixelColor(x, y);
            if (seen.alpha() == 255 && qAbs(seen.red() - colour.red()) <= 4 &&
                qAbs(seen.green() - colour.green()) <= 4 && qAbs(seen.blue() - colour.blue()) <= 4)
                ++count;
        }
    return count;
}

int opaqueCount(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y).alpha() == 255;
    return count;
}

// The centre is taken from the image that came back and not from the size asked for, because QIcon
// may return a pixmap of another size. A frame of 16 pixels is read at 8, 8.
QColor frameCentre(const QIcon& icon, int size) {
    const QImage frame = icon.pixmap(QSize(size, size)).toImage();
    return frame.pixelColor(frame.width() / 2, frame.height() / 2);
}

} // namespace

TEST(Pictures, ButtonPicturesAreDrawnForTheDevicePixels) {
    QList<QImage> drawn;
    for (const ButtonPicture& button : buttonPictures) {
        for (const qreal ratio : {1.0, 1.5, 2.0}) {
            SCOPED_TRACE(std::string(button.file) + " at " + std::to_string(ratio));
            const QPixmap made = button.make(ratio);
            ASSERT_FALSE(made.isNull());
            const int side = qRound(32 * ratio);
            EXPECT_EQ(made.size(), QSize(side, side));
            EXPECT_EQ(made.devicePixelRatio(), ratio);
            EXPECT_EQ(made.deviceIndependentSize(), QSizeF(32, 32));
            // The drawing itself at that many pixels, not a smaller one enlarged.
            EXPECT_TRUE(pixels(made) ==
                        pixels(Pictures::render(picture(button.file), QSize(side, side), 1.0)));
            // More than a quarter of the square must be opaque, 256 of 1024 pixels at ratio 1, so
            // two pictures that are equal because both are blank do not pass.
            EXPECT_GT(opaqueCount(pixels(made)), side * side / 4);
        }
        const QImage twice = pixels(button.make(2.0));
        // The outline is looked for only at twice the size, where its line covers whole pixels;
        // masquer.svg is left out of this check.
        if (QLatin1String(button.file) != QLatin1String("masquer.svg")) {
            EXPECT_GT(countOf(twice, outline), 40) << button.file;
        }
        // Added once per button, so index i means the same picture here and in buttonPictures; the
        // loops below compare each pair once, ten in all for five pictures.
        drawn.append(twice);
    }
    // Each button its own picture.
    for (int i = 0; i < drawn.size(); ++i)
        for (int j = i + 1; j < drawn.size(); ++j)
            EXPECT_TRUE(drawn[i] != drawn[j]) << buttonPictures[i].file << buttonPictures[j].file;
}

TEST(Pictures, TheBannerFillsItsBoxAtTheDevicePixels) {
    const QPixmap banner = Pictures::banner(QSize(465, 65), 2.0);
    ASSERT_FALSE(banner.isNull());
    EXPECT_EQ(banner.size(), QSize(930, 130));
    EXPECT_EQ(banner.deviceIndependentSize(), QSizeF(465, 65));
    const QImage image = pixels(banner);
    // All 120900 pixels must be opaque, so nothing behind the banner shows through.
    EXPECT_EQ(opaqueCount(image), 930 * 130);
    // A sky from deep blue at the left to light blue at the right, under the
    // notes and the white title.
    const QColor left = image.pixelColor(2, 4);
    const QColor right = image.pixelColor(927, 4);
    EXPECT_LT(left.red(), 50);
    EXPECT_GT(right.red(), 110);
    EXPECT_GT(right.blue(), left.blue());
    EXPECT_GT(countOf(image, outline), 200);
    // The copy is in device pixels: 240 by 60 starting at 220, 10, which at this ratio is 120 by
    // 30 logical pixels starting at 110, 5.
    EXPECT_GT(countOf(image.copy(220, 10, 240, 60), Qt::white), 300);
}

TEST(Pictures, TheProgramIconHasEveryUsualSize) {
    const QIcon icon = Pictures::windowIcon();
    ASSERT_FALSE(icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (const int size : {16, 24, 32, 48, 64, 96, 128}) {
        SCOPED_TRACE(size);
        // Needed beside the checks of the centre, because QIcon would scale a larger frame down
        // for a size it lacks.
        EXPECT_TRUE(sizes.contains(QSize(size, size)));
        // The note's yellow sheet in the middle of every frame.
        EXPECT_EQ(frameCentre(icon, size).alpha(), 255);
        EXPECT_GT(frameCentre(icon, size).red(), 200);
    }
}

TEST(Pictures, AFileThatIsNoDrawingGivesNoPicture) {
    TempFolder folder;
    const QString svg =
        QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                       "viewBox=\"0 0 8 8\"><rect width=\"8\" height=\"8\"/></svg>");
    // The first four have a file that cannot be drawn, the last two a good drawing with an
    // unusable size or ratio. The rows are evaluated in order, so the fifth writes bon.svg before
    // the sixth uses its path. Fifty characters of the drawing end inside the viewBox attribute,
    // so the cut file is not complete XML.
    const struct {
        const char* what;
        QString path;
        QSize size;
        qreal ratio;
    } cases[] = {
        {"missing file", folder.file(QStringLiteral("absent.svg")), QSize(8, 8), 1.0},
        {"text", folder.write(QStringLiteral("texte.svg"), "pas une image\n"), QSize(8, 8), 1.0},
        {"cut short", folder.write(QStringLiteral("coupe.svg"), svg.left(50).toUtf8()), QSize(8, 8),
         1.0},
        {"empty", folder.write(QStringLiteral("vide.svg"), QByteArray()), QSize(8, 8), 1.0},
        {"no size", folder.write(QStringLiteral("bon.svg"), svg.toUtf8()), QSize(0, 8), 1.0},
        {"no ratio", folder.file(QStringLiteral("bon.svg")), QSize(8, 8), 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(Pictures::render(c.path, c.size, c.ratio).isNull());
        // icon() is given sizes of its own and no ratio, so it is tried only where the file itself
        // is at fault; bon.svg holds a good drawing.
        if (c.ratio > 0 && !c.size.isEmpty()) {
            EXPECT_TRUE(Pictures::icon(c.path, {16, 32}).isNull());
        }
    }
    // The same drawing whole is a picture.
    EXPECT_FALSE(
        Pictures::render(folder.file(QStringLiteral("bon.svg")), QSize(8, 8), 1.0).isNull());
}

// The build writes the tray picture into the window's saved data through
// makeformdata; the program reads it back as the control's saved "Picture".
class FormData : public ::testing::Test {
protected:
    struct Run {
        int status;
        QString errors;
    };

    Run makeformdata(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral(MAKEFORMDATA), arguments);
        process.waitForFinished(30000);
        // The status is -1 after a crash, so a crash cannot pass for one of the exit codes the
        // tests look for: 0, 1 and 2.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Goes from the data to the bag, then to the property, the picture and its icon. When
    // fromVariant gives no picture the result is a null icon, which the callers check before they
    // look at its frames.
    static QIcon savedPicture(const QByteArray& data) {
        const auto bag = com::PropertyBag::fromData(data);
        const auto picture =
            com::StdPicture::fromVariant(bag->ReadProperty(QStringLiteral("Picture"), {}));
        return picture ? picture->icon() : QIcon();
    }

    TempFolder folder;
};

TEST_F(FormData, TheTrayPictureIsSavedFromItsFileAtEveryTraySize) {
    // One flat colour fills the drawing, so the centre of a frame has it at any size: #c81e1e is
    // 200, 30, 30, the value expected below.
    const QString source =
        folder.write(QStringLiteral("icone.svg"),
                     "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\">"
                     "<rect width=\"4\" height=\"4\" fill=\"#c81e1e\"/></svg>");
    const QString output = folder.file(QStringLiteral("Icone.properties"));
    const Run run = makeformdata({source, output});
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    const QIcon icon = savedPicture(TempFolder::read(output));
    ASSERT_FALSE(icon.isNull());
    const QList<QSize> expected{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}};
    EXPECT_EQ(icon.availableSizes(), expected);
    for (const QSize& size : expected)
        EXPECT_EQ(frameCentre(icon, size.width()).rgba(), qRgb(200, 30, 30)) << size.width();
}

TEST_F(FormData, APictureThatCannotBeReadIsSaidAndNothingIsWritten) {
    // Both sources share this path, so a file left by the first would also fail the second.
    const QString output = folder.file(QStringLiteral("Icone.properties"));
    const QString notSvg = folder.write(QStringLiteral("faux.svg"), "<html>pas une image</html>");
    const QString absent = folder.file(QStringLiteral("absent.svg"));
    for (const QString& source : {notSvg, absent}) {
        SCOPED_TRACE(source.toStdString());
        const Run run = makeformdata({source, output});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.errors.contains(QStringLiteral("makeformdata : ") + source +
                                        QStringLiteral(" n'est pas une image SVG lisible\n")))
            << run.errors.toStdString();
        EXPECT_FALSE(QFile::exists(output));
    }
    // A call with too few arguments has a status of its own, apart from the 1 for an unreadable
    // picture.
    EXPECT_EQ(makeformdata({output}).status, 2);
}

TEST_F(FormData, TheWindowsSavedTrayPictureIsTheProgramIcon) {
    QFile saved(QStringLiteral(":/frm_main/Icone.properties"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QIcon icon = savedPicture(saved.readAll());
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 32, 64}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(pixels(icon.pixmap(QSize(size, size))) ==
                    pixels(Pictures::render(picture("tarvelle.svg"), QSize(size, size), 1.0)));
    }
}

// What the window shows on the usual screens was drawn when the program was
// built, pixel for pixel as its file draws it.
TEST(Pictures, TheWindowsPicturesAtRatiosOneAndTwoAreReadAsDrawnAtTheBuild) {
    struct Shown {
        const char* file;
        QSize size;
    };
    // One banner, five buttons and seven icon sizes make 19 rounds: the first six run at both
    // ratios, the icon sizes at ratio 1 only.
    QList<Shown> shown = {{"banniere.svg", QSize(465, 65)}};
    for (const ButtonPicture& button : buttonPictures)
        shown.append({button.file, QSize(32, 32)});
    for (const int side : {16, 24, 32, 48, 64, 96, 128})
        shown.append({"tarvelle.svg", QSize(side, side)});
    for (const Shown& picture : shown) {
        for (const qreal ratio : {1.0, 2.0}) {
            if (QLatin1String(picture.file) == QLatin1String("tarvelle.svg") && ratio != 1.0)
                continue;
            SCOPED_TRACE(std::string(picture.file) + " at " + std::to_string(ratio));
            const QString path = QStringLiteral(":/pictures/") + QLatin1String(picture.file);
            EXPECT_TRUE(Pictures::isPrerendered(path, picture.size, ratio));
            // This is the reference, drawn from the SVG file; the built file and both results of
            // picture() are compared with it.
            const QPixmap drawn = Pictures::render(path, picture.size, ratio);
            // The file the build made holds the drawing at the device pixels.
            QFile built(QStringLiteral(":/pictures/rendered/") +
                        Pictures::prerenderedName(path, picture.size, ratio));
            ASSERT_TRUE(built.open(QIODevice::ReadOnly));
            EXPECT_TRUE(pixels(QPixmap::fromImage(com::PngImage::read(built.readAll()))) ==
                        pixels(drawn));
            const QPixmap read = Pictures::picture(path, picture.size, ratio);
            EXPECT_EQ(read.devicePixelRatio(), ratio);
            EXPECT_TRUE(pixels(read) == pixels(drawn));
            // It is what the window reads: without the drawings, the same picture.
            Q_CLEANUP_RESOURCE(pictures);
            // The built drawings are still registered but the SVG files are not, so a correct
            // result shows that picture() read the drawing and did not make it anew.
            const QPixmap withoutDrawing = Pictures::picture(path, picture.size, ratio);
            // Registered again before the result is checked, because render() needs the SVG files
            // in the next round and so do the tests that follow.
            Q_INIT_RESOURCE(pictures);
            EXPECT_TRUE(pixels(withoutDrawing) == pixels(drawn));
        }
    }
    // Any other ratio, or a file of its own, is drawn.
    EXPECT_FALSE(
        Pictures::isPrerendered(QStringLiteral(":/pictures/ajouter.svg"), QSize(32, 32), 1.5));
    // The name is made from the file name, the size and the ratio without the folder, so a file
    // elsewhere can share it with a built drawing. isPrerendered therefore has to tell the folders
    // apart, and says no for this path.
    EXPECT_EQ(Pictures::prerenderedName(QStringLiteral("/ailleurs/ajouter.svg"), QSize(32, 32), 1),
              QStringLiteral("ajouter-32x32@1.png"));
    EXPECT_FALSE(
        Pictures::isPrerendered(QStringLiteral("/ailleurs/ajouter.svg"), QSize(32, 32), 1));
}

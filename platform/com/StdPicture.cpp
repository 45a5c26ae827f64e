/*
 * Builds picture objects from icons, pixmaps, image files, saved bytes and Variants, and turns
 * them back into bytes or Variants. Whatever the origin, the images end up in one QIcon, with a
 * type beside it that says icon or bitmap. Each object that has an image registers it with
 * PictureHandles when constructed and removes it when destroyed. toData and fromData must agree on
 * field order and stream version, since the bytes carry no field names.
 */
#include "com/StdPicture.h"

#include "com/PngImage.h"

#include "com/Object.h"
#include "com/PictureHandles.h"
#include "runtime/Error.h"

#include <QBuffer>
#include <QDataStream>
#include <QFileInfo>
#include <QImageReader>

namespace com {

namespace {

constexpr qint32 errFileNotFound = 53;
constexpr qint32 errInvalidPicture = 481;

constexpr quint32 savedPictureMagic = 0x50494354; // "PICT"
const QString source = QStringLiteral("StdPicture");

vb::Error invalidPicture() {
    return vb::Error(errInvalidPicture, source, QStringLiteral("Image incorrecte"));
}

} // namespace

// Handle 0 marks a picture without an image: nothing is registered then, and the destructor relies
// on the 0 to skip the removal.
StdPicture::StdPicture(PictureType type, const QIcon& icon)
    : kind(type), image(icon), handle(icon.isNull() ? 0 : PictureHandles::add(icon)) {}

StdPicture::~StdPicture() {
    if (handle)
        PictureHandles::remove(handle);
}

ComPtr<IPicture> StdPicture::fromIcon(const QIcon& icon) {
    return Object<StdPicture>::create<IPicture>(PictureType::Icon, icon);
}

ComPtr<IPicture> StdPicture::fromPixmap(const QPixmap& pixmap) {
    return Object<StdPicture>::create<IPicture>(PictureType::Bitmap, QIcon(pixmap));
}

ComPtr<IPicture> StdPicture::LoadPicture(const QString& path) {
    if (!QFileInfo(path).isFile())
        throw vb::Error(errFileNotFound, source,
                        QStringLiteral("Fichier introuvable : %1").arg(path));
    // The file name alone picks the branch, in any case: "A.ICO" keeps all its sizes.
    if (path.endsWith(QStringLiteral(".ico"), Qt::CaseInsensitive)) {
        // Every size the file holds, so that the shell can pick the one it shows.
        QIcon icon;
        QImageReader reader(path);
        // Reads before it jumps, since the reader starts on the first image. A frame that cannot
        // be read is skipped, and the file fails only when none could be read.
        do {
            const QImage frame = reader.read();
            if (!frame.isNull())
                icon.addPixmap(QPixmap::fromImage(frame));
        } while (reader.jumpToNextImage());
        if (icon.isNull())
            throw invalidPicture();
        return fromIcon(icon);
    }
    QPixmap pixmap(path);
    if (pixmap.isNull())
        throw invalidPicture();
    return fromPixmap(pixmap);
}

// Compares by area: of 16x16 (256) and 32x32 (1024) the second wins.
QSize StdPicture::size() {
    QSize largest;
    for (const QSize& s : image.availableSizes())
        if (s.width() * s.height() > largest.width() * largest.height())
            largest = s;
    return largest;
}

QByteArray StdPicture::toData(IPicture* picture) {
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    const QIcon icon = picture->icon();
    const QList<QSize> sizes = icon.availableSizes();
    // The header takes 10 bytes: 4 for the mark, 2 for the type, 4 for the count. One PNG per size
    // follows, each preceded by its length.
    out << savedPictureMagic << static_cast<qint16>(picture->Type())
        << static_cast<quint32>(sizes.size());
    for (const QSize& s : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        icon.pixmap(s).toImage().save(&buffer, "PNG");
        out << png;
    }
    return data;
}

ComPtr<IPicture> StdPicture::fromData(const QByteArray& data) {
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    qint16 type = 0;
    quint32 frames = 0;
    in >> magic >> type >> frames;
    // The count is checked before the loop trusts it: 64 frames pass, 65 do not. A count of 0
    // gives a picture with no image and handle 0.
    if (in.status() != QDataStream::Ok || magic != savedPictureMagic ||
        (type != static_cast<qint16>(PictureType::Icon) &&
         type != static_cast<qint16>(PictureType::Bitmap)) ||
        frames > 64)
        throw invalidPicture();
    QIcon icon;
    for (quint32 i = 0; i < frames; ++i) {
        QByteArray png;
        in >> png;
        if (in.status() != QDataStream::Ok)
            throw invalidPicture();
        const QImage frame = PngImage::read(png);
        if (frame.isNull())
            throw invalidPicture();
        icon.addPixmap(QPixmap::fromImage(frame));
    }
    return Object<StdPicture>::create<IPicture>(static_cast<PictureType>(type), icon);
}

ComPtr<IPicture> StdPicture::fromVariant(const vb::Variant& value) {
    if (value.isEmpty())
        return {};
    if (!value.isObject())
        throw vb::Error::runtime(vb::errTypeMismatch);
    if (!value.asObject())
        return {};
    // An object that is no picture ends in the same type mismatch as a number or a text.
    ComPtr<IPicture> picture = value.asObject().queryInterface<IPicture>(IPicture::interfaceId);
    if (!picture)
        throw vb::Error::runtime(vb::errTypeMismatch);
    return picture;
}

vb::Variant StdPicture::toVariant(const ComPtr<IPicture>& picture) {
    return vb::Variant(ComPtr<IUnknown>(picture));
}

void* StdPicture::findInterface(const IID& iid) {
    return interfaceIf<IPicture>(this, iid);
}

} // namespace com

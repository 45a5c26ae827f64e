#pragma once

#include "com/ComPtr.h"
#include "com/IPicture.h"
#include "com/ObjectBase.h"
#include "runtime/Variant.h"

#include <QByteArray>
#include <QIcon>
#include <QPixmap>

namespace com {

// The standard picture object: an icon or a bitmap held by a Variant as an
// object, known to the shell by a handle registered in PictureHandles for as
// long as the object lives.
class StdPicture : public ObjectBase, public IPicture {
public:
    static ComPtr<IPicture> fromIcon(const QIcon& icon);
    static ComPtr<IPicture> fromPixmap(const QPixmap& pixmap);
    // A picture from an image file: .ico files give icons, other images
    // bitmaps. Raises 53 when the file is missing, 481 when it is no picture.
    static ComPtr<IPicture> LoadPicture(const QString& path);

    // The picture as saved data, and back; fromData raises 481 on data that is
    // not a saved picture.
    static QByteArray toData(IPicture* picture);
    static ComPtr<IPicture> fromData(const QByteArray& data);

    // The picture held by a Variant: null for Nothing or Empty; raises 13 for
    // any other value.
    static ComPtr<IPicture> fromVariant(const vb::Variant& value);
    static vb::Variant toVariant(const ComPtr<IPicture>& picture);

    // IPicture
    uint32_t Handle() override { return handle; }
    PictureType Type() override { return kind; }
    QSize size() override;
    QIcon icon() override { return image; }

protected:
    StdPicture(PictureType type, const QIcon& icon);
    ~StdPicture() override;
    void* findInterface(const IID& iid) override;

private:
    template <class T> friend class Object;

    PictureType kind;
    QIcon image;
    uint32_t handle;
};

} // namespace com

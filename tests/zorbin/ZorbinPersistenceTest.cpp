// The control's one saved property, through the host's property bag.

#include "ZorbinHost.h"

#include "com/IPersistPropertyBag.h"
#include "com/PictureHandles.h"
#include "com/PropertyBag.h"
#include "com/StdPicture.h"
#include "runtime/Error.h"

#include <QPixmap>

using ZorbinPersistence = ZorbinHost;

namespace {

com::ComPtr<com::IPersistPropertyBag> persistence(const com::ComPtr<com::IUnknown>& control) {
    return control.queryInterface<com::IPersistPropertyBag>(com::IPersistPropertyBag::interfaceId);
}

} // namespace

// Takes a picture through a bag, its bytes and a second bag into another control, then follows it
// to the handle in the shell record and on to a pixel.
TEST_F(ZorbinPersistence, SavedPictureComesBackIntoANewControlWithoutAShellCall) {
    QPixmap pixmap(32, 32);
    pixmap.fill(QColor(0, 128, 255));
    set(zorbinIds::Picture, com::StdPicture::toVariant(com::StdPicture::fromIcon(QIcon(pixmap))));
    EXPECT_TRUE(persistence(control)->IsDirty());

    const auto bag = com::PropertyBag::create();
    persistence(control)->Save(bag.get(), true);
    // Setting the picture made the control dirty; a save with true must clear that.
    EXPECT_FALSE(persistence(control)->IsDirty());
    ASSERT_TRUE(bag->contains(QStringLiteral("Picture")));
    // As a host keeps it: bytes in its saved window, read back at the next run.
    const QByteArray saved = bag->toData();
    release();

    createControl();
    // Empties the recorder, so that a call found below can only come from Load.
    shell.clear();
    const auto loaded = com::PropertyBag::fromData(saved);
    persistence(control)->Load(loaded.get());
    EXPECT_TRUE(shell.calls().isEmpty());
    // The sink is new with this control, so the single notice is the one raised by Load.
    EXPECT_EQ(sink->changes, QList<com::DISPID>{zorbinIds::Picture});
    EXPECT_EQ(get(zorbinIds::EstAffiche), vb::Variant(false));

    const auto picture = com::StdPicture::fromVariant(get(zorbinIds::Picture));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Type(), com::PictureType::Icon);
    call(zorbinIds::Show);
    // Offset 20 holds the icon handle. It must match the handle of the picture the control gives
    // back.
    const uint32_t handle = ShellRecorder::field(shell.calls().last().record, 20);
    EXPECT_EQ(handle, picture->Handle());
    // Looks behind the handle: the colour must have survived the way through the saved bytes, not
    // just some picture.
    EXPECT_EQ(com::PictureHandles::icon(handle).pixmap(32, 32).toImage().pixel(10, 10),
              QColor(0, 128, 255).rgb());
}

TEST_F(ZorbinPersistence, NoPictureIsTheDefaultAndIsNotWritten) {
    const auto bag = com::PropertyBag::create();
    persistence(control)->Save(bag.get(), true);
    EXPECT_FALSE(bag->contains(QStringLiteral("Picture")));

    // Loading from a bag without the entry must pass without an error and leave the control with
    // no picture, which the next record shows as handle 0.
    persistence(control)->Load(com::PropertyBag::create().get());
    call(zorbinIds::Show);
    EXPECT_EQ(ShellRecorder::field(shell.calls().last().record, 20), 0u);
}

TEST_F(ZorbinPersistence, ASavedEntryThatIsNoPictureFailsTheLoad) {
    const auto bag = com::PropertyBag::create();
    bag->WriteProperty(QStringLiteral("Picture"), QStringLiteral("icone.ico"), vb::Variant());
    try {
        // Load must throw here; if it returns, the next line fails the test, because the catch
        // block alone would let a missing error pass.
        persistence(control)->Load(bag.get());
        ADD_FAILURE() << "a text was taken as a picture";
    } catch (const vb::Error& error) {
        EXPECT_EQ(error.number(), vb::errTypeMismatch);
    }
}

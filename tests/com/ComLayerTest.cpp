// Parts of the component layer that a control does not exercise on its own.

#include "support/TempFolder.h"

#include "com/ConnectionPoint.h"
#include "com/DllFunctions.h"
#include "com/ElfSection.h"
#include "com/Object.h"
#include "com/PictureHandles.h"
#include "com/PropertyBag.h"
#include "com/Registry.h"
#include "com/Resources.h"
#include "com/StdPicture.h"
#include "com/TypeLibrary.h"
#include "runtime/Error.h"

#include <QPixmap>
#include <gtest/gtest.h>

namespace {

template <class F> qint32 errorNumberOf(F&& f) {
    try {
        f();
    } catch (const vb::Error& error) {
        return error.number();
    }
    return 0;
}

com::ComPtr<com::IPicture> greenIcon() {
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::green);
    return com::StdPicture::fromIcon(QIcon(pixmap));
}

} // namespace

TEST(Registry, FollowsTheDataFolderAtEachUseAndKeepsKeysWhateverTheirCase) {
    TempFolder first;
    com::Registry::update([](com::Registry& r) {
        r.setValue(QStringLiteral("CLSID\\{ABC}\\InprocServer32"), {}, QStringLiteral("/a.so"));
        r.setValue(QStringLiteral("CLSID\\{ABC}\\InprocServer32"), QStringLiteral("ThreadingModel"),
                   QStringLiteral("Apartment"));
        r.createKey(QStringLiteral("CLSID\\{ABC}\\Control"));
    });
    EXPECT_EQ(com::Registry::filePath(), first.dataHome() + "/components/registry.ini");
    const com::Registry read = com::Registry::read();
    EXPECT_EQ(read.value(QStringLiteral("clsid\\{abc}\\inprocserver32")), QStringLiteral("/a.so"));
    EXPECT_TRUE(read.hasKey(QStringLiteral("CLSID\\{ABC}\\Control")));
    EXPECT_EQ(read.subKeys(QStringLiteral("CLSID\\{ABC}")),
              (QStringList{"Control", "InprocServer32"}));
    EXPECT_EQ(com::Registry::fromText(read.text()).text(), read.text());
    EXPECT_TRUE(read.text().contains("[CLSID\\{ABC}\\InprocServer32]\n@=/a.so\n"
                                     "ThreadingModel=Apartment\n"));
    {
        TempFolder second;
        EXPECT_FALSE(com::Registry::read().hasKey(QStringLiteral("CLSID\\{ABC}\\Control")));
    }
    EXPECT_TRUE(com::Registry::read().hasKey(QStringLiteral("CLSID\\{ABC}\\Control")));
}

TEST(Registry, RefusesWhatItCouldNotReadBackAndKeepsKeysThatStillHoldSomething) {
    com::Registry r;
    for (auto change : std::initializer_list<std::function<void()>>{
             [&] { r.setValue(QStringLiteral("A"), {}, QStringLiteral("deux\nlignes")); },
             [&] { r.setValue(QStringLiteral("A]"), {}, QStringLiteral("x")); },
             [&] { r.setValue(QStringLiteral("A"), QStringLiteral("n=v"), QStringLiteral("x")); },
             [&] { r.createKey(QStringLiteral("A\\")); }})
        EXPECT_EQ(errorNumberOf(change), vb::errInvalidProcedureCall);
    r.setValue(QStringLiteral("A\\B"), {}, QStringLiteral("x"));
    r.createKey(QStringLiteral("A"));
    EXPECT_FALSE(r.removeKeyIfEmpty(QStringLiteral("A"))) << "A\\B is below it";
    r.removeValue(QStringLiteral("A\\B"), {});
    EXPECT_TRUE(r.removeKeyIfEmpty(QStringLiteral("A\\B")));
    EXPECT_TRUE(r.removeKeyIfEmpty(QStringLiteral("A")));
    EXPECT_TRUE(r.keys().isEmpty());
}

TEST(PropertyBag, DefaultsAreNotKeptAndValuesComeBackFromTheirBytes) {
    const auto bag = com::PropertyBag::create();
    bag->WriteProperty(QStringLiteral("Largeur"), qint32(540), qint32(540));
    EXPECT_FALSE(bag->contains(QStringLiteral("Largeur")));
    EXPECT_EQ(bag->ReadProperty(QStringLiteral("Largeur"), qint32(7)), vb::Variant(qint32(7)));

    const com::ComPtr<com::IPicture> picture = greenIcon();
    const QList<QPair<QString, vb::Variant>> values = {
        {"Texte", QStringLiteral("Mémo")},
        {"Court", qint16(-3)},
        {"Long", qint32(70000)},
        {"Vrai", true},
        {"Simple", 1.5f},
        {"Double", 2.25},
        {"Nul", vb::Variant::null()},
        {"Image", com::StdPicture::toVariant(picture)}};
    for (const auto& [name, value] : values)
        bag->WriteProperty(name, value, vb::Variant());
    const auto back = com::PropertyBag::fromData(bag->toData());
    for (const auto& [name, value] : values) {
        const vb::Variant read = back->ReadProperty(name, vb::Variant());
        if (value.isObject()) {
            const auto image = com::StdPicture::fromVariant(read);
            ASSERT_TRUE(image);
            EXPECT_NE(image->Handle(), picture->Handle()) << "a picture of its own";
            EXPECT_EQ(image->icon().pixmap(8, 8).toImage().pixel(1, 1), QColor(Qt::green).rgb());
        } else {
            EXPECT_EQ(read, value) << name.toStdString();
        }
    }
    EXPECT_EQ(errorNumberOf([] { com::PropertyBag::fromData("n'importe quoi"); }),
              vb::errTypeMismatch);
}

TEST(StdPicture, HandleLivesAsLongAsThePicture) {
    uint32_t handle = 0;
    {
        const com::ComPtr<com::IPicture> picture = greenIcon();
        handle = picture->Handle();
        EXPECT_NE(handle, 0u);
        EXPECT_FALSE(com::PictureHandles::icon(handle).isNull());
    }
    EXPECT_TRUE(com::PictureHandles::icon(handle).isNull());
    EXPECT_EQ(errorNumberOf([] { com::StdPicture::fromVariant(qint32(3)); }), vb::errTypeMismatch);
    EXPECT_FALSE(com::StdPicture::fromVariant(vb::Variant()));
    EXPECT_EQ(errorNumberOf([] { com::StdPicture::LoadPicture("/nulle/part.ico"); }), 53);
}

TEST(ConnectionPoint, ByReferenceArgumentsAndSinksThatLeaveWhileCalled) {
    struct Sink : com::ObjectBase, com::IDispatch {
        void Invoke(com::DISPID member, com::InvokeKind, vb::VariantArray& args,
                    vb::Variant*) override {
            seen.append(args.isEmpty() ? member : args[0].asLong());
            if (!args.isEmpty())
                args[0] = qint32(args[0].asLong() + 1);
            if (leave)
                leave();
        }
        void* findInterface(const com::IID& iid) override {
            return com::interfaceIf<com::IDispatch>(this, iid);
        }
        QList<qint32> seen;
        std::function<void()> leave;
    };
    const auto point = com::Object<com::ConnectionPoint>::create<com::ConnectionPoint>(
        com::IDispatch::interfaceId);
    const auto first = com::Object<Sink>::create<com::IDispatch>();
    const auto second = com::Object<Sink>::create<com::IDispatch>();
    uint32_t firstCookie = 0;
    uint32_t secondCookie = 0;
    ASSERT_EQ(point->Advise(first.get(), &firstCookie), com::S_OK);
    ASSERT_EQ(point->Advise(second.get(), &secondCookie), com::S_OK);
    EXPECT_NE(firstCookie, secondCookie);

    vb::VariantArray args{qint32(10)};
    point->fire(3, args);
    EXPECT_EQ(static_cast<Sink*>(first.get())->seen, QList<qint32>{10});
    EXPECT_EQ(static_cast<Sink*>(second.get())->seen, QList<qint32>{11});
    EXPECT_EQ(args[0], vb::Variant(qint32(12)));

    // The first one disconnects the second while called: the second is skipped.
    static_cast<Sink*>(first.get())->leave = [&] { point->Unadvise(secondCookie); };
    vb::VariantArray none;
    point->fire(1, none);
    EXPECT_EQ(static_cast<Sink*>(first.get())->seen, (QList<qint32>{10, 1}));
    EXPECT_EQ(static_cast<Sink*>(second.get())->seen, QList<qint32>{11});
}

TEST(DllFunctions, AReplacementStandsInAndMissingOnesSayWhy) {
    static int calls = 0;
    struct Replacement {
        static int32_t function(uint32_t, void*) { return ++calls; }
    };
    com::DllFunctions::setReplacement("libabsente.so", "Fonction",
                                      reinterpret_cast<void*>(&Replacement::function));
    auto bound = reinterpret_cast<int32_t (*)(uint32_t, void*)>(
        com::DllFunctions::bind("libabsente.so", "Fonction"));
    EXPECT_EQ(bound(0, nullptr), 1);
    com::DllFunctions::setReplacement("libabsente.so", "Fonction", nullptr);
    EXPECT_EQ(errorNumberOf([] { com::DllFunctions::bind("libabsente.so", "Fonction"); }), 53);
    EXPECT_EQ(errorNumberOf([] { com::DllFunctions::bind("libc.so.6", "FonctionAbsente"); }), 453);
    EXPECT_NE(com::DllFunctions::bind("libc.so.6", "strlen"), nullptr);
}

TEST(Resources, AreReadFromSectionsAndDamagedDescriptorsAreRefused) {
    TempFolder folder;
    QString error;
    EXPECT_FALSE(
        com::ElfSection::read(folder.write("x.so", QByteArray(100, 'x')), ".comres", &error));
    EXPECT_TRUE(error.contains("n'est pas une bibliothèque ELF"));
    // A damaged copy of a real library: headers pointing past its end.
    QByteArray elf = TempFolder::read("/proc/self/exe").left(64);
    EXPECT_FALSE(com::ElfSection::read(folder.write("cut.so", elf), ".text", &error));
    EXPECT_TRUE(com::ElfSection::read("/proc/self/exe", ".text").has_value());

    const auto resources = com::Resources::parse("@resource TEXT 7\nbonjour\n"
                                                 "@resource BITMAP 9 base64\nQk0=\n@end\n");
    ASSERT_TRUE(resources);
    EXPECT_EQ(resources->find("TEXT", 7), QByteArray("bonjour\n"));
    EXPECT_EQ(resources->find("bitmap", 9), QByteArray("BM"));
    EXPECT_FALSE(com::Resources::parse("@resource TEXT 7\nsans fin\n"));

    const char* broken[] = {
        "[interface X]\nuuid={00000000-0000-0000-0000-000000000001}\n",
        "[library]\nname=L\nuuid={00000000-0000-0000-0000-000000000001}\n[interface X]\n"
        "member=12 method Pas(de parenthèse\n",
        "[library]\nname=L\nuuid=pas un identifiant\n",
        "[library]\nname=L\nuuid={00000000-0000-0000-0000-000000000001}\nversion=trois\n",
    };
    for (const char* text : broken)
        EXPECT_FALSE(com::TypeLibrary::parse(text, &error)) << text;
}

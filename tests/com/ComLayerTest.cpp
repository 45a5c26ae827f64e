// Parts of the component layer that a control does not exercise on its own.

#include "support/TempFolder.h"

#include "com/ConnectionPoint.h"
#include "com/DllFunctions.h"
#include "com/ElfFile.h"
#include "com/EventSink.h"
#include "com/Object.h"
#include "com/PictureHandles.h"
#include "com/PropertyBag.h"
#include "com/Registry.h"
#include "com/Resources.h"
#include "com/StdPicture.h"
#include "com/TypeLibrary.h"
#include "com/UserControl.h"
#include "runtime/Error.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Gives 0 when f returns normally, so a comparison with a nonzero number also fails if nothing was
// thrown. An exception of another type passes through and fails the test.
template <class F> qint32 errorNumberOf(F&& f) {
    try {
        f();
    } catch (const vb::Error& error) {
        return error.number();
    }
    return 0;
}

// One plain colour, so that a single pixel is enough to recognise the picture after a round trip.
com::ComPtr<com::IPicture> greenIcon() {
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::green);
    return com::StdPicture::fromIcon(QIcon(pixmap));
}

} // namespace

TEST(Registry, FollowsTheDataFolderAtEachUseAndKeepsKeysWhateverTheirCase) {
    TempFolder first;
    com::Registry::update([](com::Registry& r) {
        // The empty name stands for the key's default value, written as "@=" in the file.
        r.setValue(QStringLiteral("CLSID\\{ABC}\\InprocServer32"), {}, QStringLiteral("/a.so"));
        r.setValue(QStringLiteral("CLSID\\{ABC}\\InprocServer32"), QStringLiteral("ThreadingModel"),
                   QStringLiteral("Apartment"));
        r.createKey(QStringLiteral("CLSID\\{ABC}\\Control"));
    });
    EXPECT_EQ(com::Registry::filePath(), first.dataHome() + "/components/registry.ini");
    const com::Registry read = com::Registry::read();
    EXPECT_EQ(read.value(QStringLiteral("clsid\\{abc}\\inprocserver32")), QStringLiteral("/a.so"));
    EXPECT_TRUE(read.hasKey(QStringLiteral("CLSID\\{ABC}\\Control")));
    // Control was created last but is expected first: the list does not follow the order of
    // creation.
    EXPECT_EQ(read.subKeys(QStringLiteral("CLSID\\{ABC}")),
              (QStringList{"Control", "InprocServer32"}));
    // Reading the text and writing it again must give the same bytes.
    EXPECT_EQ(com::Registry::fromText(read.text()).text(), read.text());
    EXPECT_TRUE(read.text().contains("[CLSID\\{ABC}\\InprocServer32]\n@=/a.so\n"
                                     "ThreadingModel=Apartment\n"));
    {
        // While this second folder exists the registry is looked up there, where nothing was
        // registered. Once it goes, the first folder's file is in force again.
        TempFolder second;
        EXPECT_FALSE(com::Registry::read().hasKey(QStringLiteral("CLSID\\{ABC}\\Control")));
    }
    EXPECT_TRUE(com::Registry::read().hasKey(QStringLiteral("CLSID\\{ABC}\\Control")));
}

TEST(Registry, RefusesWhatItCouldNotReadBackAndKeepsKeysThatStillHoldSomething) {
    com::Registry r;
    // A line break would split the value over two lines, "]" would close the header early, "="
    // would move the point where name and value are split, and a trailing backslash leaves an
    // empty last key part.
    for (auto change : std::initializer_list<std::function<void()>>{
             [&] { r.setValue(QStringLiteral("A"), {}, QStringLiteral("deux\nlignes")); },
             [&] { r.setValue(QStringLiteral("A]"), {}, QStringLiteral("x")); },
             [&] { r.setValue(QStringLiteral("A"), QStringLiteral("n=v"), QStringLiteral("x")); },
             [&] { r.createKey(QStringLiteral("A\\")); }})
        EXPECT_EQ(errorNumberOf(change), vb::errInvalidProcedureCall);
    r.setValue(QStringLiteral("A\\B"), {}, QStringLiteral("x"));
    r.createKey(QStringLiteral("A"));
    EXPECT_FALSE(r.removeKeyIfEmpty(QStringLiteral("A"))) << "A\\B is below it";
    // Taking the value away leaves the key A\B itself, now empty. It has to go before A, which
    // counts as non-empty as long as a key exists below it.
    r.removeValue(QStringLiteral("A\\B"), {});
    EXPECT_TRUE(r.removeKeyIfEmpty(QStringLiteral("A\\B")));
    EXPECT_TRUE(r.removeKeyIfEmpty(QStringLiteral("A")));
    EXPECT_TRUE(r.keys().isEmpty());
}

namespace {

// A registry file as a person or another program may leave it: a comment, a
// header with spaces around it, lines this reader does not understand, bytes
// that are not UTF-8 (Latin-1 é) in a name and in a value, a key met twice.
const QByteArray handWritten = "; tenu à la main\n"
                               "  [CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}]  \n"
                               "@=Autre\n"
                               "ligne que personne ne comprend\n"
                               "Nom\xE9=valeur\n"
                               "Chemin=/opt/caf\xE9/libautre.so\n"
                               "=sans nom\n"
                               "\n"
                               "[CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}\\InprocServer32]\n"
                               "@=/opt/autre/libautre.so\n"
                               "ThreadingModel=Both\n"
                               "\n"
                               "; avant la section suivante\n"
                               "[Autre.Autre\\CLSID]\n"
                               "@={AAAAAAAA-0000-0000-0000-000000000001}\n"
                               "[clsid\\{aaaaaaaa-0000-0000-0000-000000000001}]\n"
                               "AppID=deuxieme\n";

const QString other = QStringLiteral("CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}");
// Does not occur in handWritten, so a value set under it needs a new section.
const QString ours = QStringLiteral("CLSID\\{BBBBBBBB-0000-0000-0000-000000000002}");

// Works on its own copy of the text. The check matters because a `from` that is not found would
// give back the input unchanged, and the case would then expect no change at all.
QByteArray replaced(QByteArray text, const QByteArray& from, const QByteArray& to) {
    EXPECT_TRUE(text.contains(from)) << from.toStdString();
    return text.replace(from, to);
}

} // namespace

TEST(Registry, ReadsAHandWrittenFileAsItsAuthorMeantIt) {
    const com::Registry r = com::Registry::fromText(handWritten);
    EXPECT_EQ(r.value(other), QStringLiteral("Autre")) << "header with spaces around it";
    // The second section spells the key in lower case, so this also needs headers to be compared
    // without regard to case.
    EXPECT_EQ(r.value(other, QStringLiteral("AppID")), QStringLiteral("deuxieme"))
        << "the key met twice is one key";
    EXPECT_EQ(r.value(other + QStringLiteral("\\InprocServer32"), QStringLiteral("ThreadingModel")),
              QStringLiteral("Both"));
    EXPECT_EQ(r.subKeys(other), QStringList{"InprocServer32"});
    // The key met twice, its InprocServer32 and Autre.Autre\CLSID. Parents that have no section of
    // their own, such as CLSID, are not counted.
    EXPECT_EQ(r.keys().size(), 3);
    const QStringList names = r.valueNames(other);
    // The default value, the name starting with Nom, Chemin, and AppID from the second section.
    // The line without "=" adds no name.
    EXPECT_EQ(names.size(), 4) << names.join(',').toStdString();
    // Compares only the part before the byte that is not UTF-8, since the decoded form of that
    // byte is not what is tested here.
    EXPECT_TRUE(r.value(other, QStringLiteral("Chemin"))
                    .value_or(QString())
                    .startsWith(QStringLiteral("/opt/caf")));
    EXPECT_EQ(r.text(), handWritten) << "read and written back untouched";
}

// Each case applies one change to handWritten on disk and compares the whole resulting file, so a
// line moved, reformatted or dropped elsewhere shows up too.
TEST(Registry, ChangesTouchOnlyTheLinesOfTheirValues) {
    struct Case {
        const char* name;
        std::function<void(com::Registry&)> change;
        QByteArray expected;
    };
    // New sections go to the end of the file in the order they were set, each after one blank
    // line.
    const QByteArray withOurs =
        handWritten + "\n[" + ours.toUtf8() + "]\n@=Zorbin\n\n[" + ours.toUtf8() +
        "\\InprocServer32]\n@=/usr/lib/libzorbin.so\nThreadingModel=Apartment\n";
    const Case cases[] = {
        {"another class's values and lines stay where they were",
         [](com::Registry& r) {
             r.setValue(ours, {}, QStringLiteral("Zorbin"));
             r.setValue(ours + QStringLiteral("\\InprocServer32"), {},
                        QStringLiteral("/usr/lib/libzorbin.so"));
             r.setValue(ours + QStringLiteral("\\InprocServer32"), QStringLiteral("ThreadingModel"),
                        QStringLiteral("Apartment"));
         },
         withOurs},
        {"a changed value changes in its own line",
         [](com::Registry& r) {
             r.setValue(other + QStringLiteral("\\InprocServer32"),
                        QStringLiteral("ThreadingModel"), QStringLiteral("Apartment"));
         },
         replaced(handWritten, "ThreadingModel=Both\n", "ThreadingModel=Apartment\n")},
        {"a value new to a key met twice goes after the last value of its last section",
         [](com::Registry& r) { r.setValue(other, QStringLiteral("Version"), "3.0"); },
         handWritten + "Version=3.0\n"},
        {"a name that is not UTF-8 keeps its bytes when its value changes",
         [](com::Registry& r) {
             // The name is taken from valueNames because its last character has no valid UTF-8
             // form to write in a literal. The key and the bytes of the name must survive while
             // the value after "=" changes.
             for (const QString& name : r.valueNames(other))
                 if (name.startsWith(QStringLiteral("Nom")))
                     r.setValue(other, name, QStringLiteral("nouvelle"));
         },
         replaced(handWritten, "Nom\xE9=valeur\n", "Nom\xE9=nouvelle\n")},
        {"a value read and written back as it was changes nothing",
         [](com::Registry& r) {
             // Chemin holds a byte that is not UTF-8, so encoding its decoded text afresh could
             // alter the line. Setting an equal value must leave the original bytes alone.
             r.setValue(other, QStringLiteral("Chemin"),
                        r.value(other, QStringLiteral("Chemin")).value_or(QString()));
         },
         handWritten},
        {"removing a value removes its line alone",
         [](com::Registry& r) {
             // The key keeps its default value, so its header and "@=" line stay.
             r.removeValue(other + QStringLiteral("\\InprocServer32"),
                           QStringLiteral("ThreadingModel"));
         },
         replaced(handWritten, "ThreadingModel=Both\n", "")},
        {"what a registration added and took away again leaves the file as it was",
         [](com::Registry& r) {
             // One value goes into a new section and one into an existing key, so that both kinds
             // of addition are undone.
             r.setValue(ours + QStringLiteral("\\InprocServer32"), {}, QStringLiteral("/x.so"));
             r.setValue(other, QStringLiteral("Version"), "3.0");
             r.removeValue(ours + QStringLiteral("\\InprocServer32"), {});
             r.removeValue(other, QStringLiteral("Version"));
             // Comes after the value is removed, since a key that still holds something is not
             // taken away. The header and the blank line added before it must go as well, or the
             // file would differ from handWritten.
             EXPECT_TRUE(r.removeKeyIfEmpty(ours + QStringLiteral("\\InprocServer32")));
         },
         handWritten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that no case starts from the result of the one before.
        TempFolder folder;
        const QString path = com::Registry::filePath();
        // Cuts the folder's path and the slash after it, because write() takes a path relative to
        // the folder. With a folder /tmp/t, six characters long, mid(7) turns /tmp/t/a/b.ini into
        // a/b.ini.
        folder.write(path.mid(folder.path().size() + 1), handWritten);
        com::Registry::update(c.change);
        EXPECT_EQ(TempFolder::read(path), c.expected);
    }
}

TEST(Registry, LineEndingsAndAMissingLastLineBreakAreKept) {
    const QByteArray crlf = "; fichier\r\n[A]\r\n@=un\r\n";
    com::Registry r = com::Registry::fromText(crlf);
    // The added line must take the file's own line ending, CRLF, not a bare "\n".
    r.setValue(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("deux"));
    EXPECT_EQ(r.text(), "; fichier\r\n[A]\r\n@=un\r\nB=deux\r\n");

    r = com::Registry::fromText("[A]\n@=un");
    EXPECT_EQ(r.text(), "[A]\n@=un");
    // The last line "@=un" has no line break. Adding a section has to supply it first, then the
    // blank line, or the new header would run on from the value.
    r.setValue(QStringLiteral("C"), {}, QStringLiteral("trois"));
    EXPECT_EQ(r.text(), "[A]\n@=un\n\n[C]\n@=trois\n");
}

TEST(Registry, AChangeThatWouldNotReadBackIsRefusedAndTheFileStaysAsItWas) {
    TempFolder folder;
    const QString path = com::Registry::filePath();
    folder.write(path.mid(folder.path().size() + 1), handWritten);
    // As lines of the file, the first would read as a comment and the second, "[Nom=x]", as a
    // section header. The third is a key that starts with a space. The last makes a valid change
    // before a refused one, so it shows that half an update never reaches the file.
    const std::function<void(com::Registry&)> refused[] = {
        [](com::Registry& r) { r.setValue(other, QStringLiteral(";Nom"), QStringLiteral("x")); },
        [](com::Registry& r) { r.setValue(other, QStringLiteral("[Nom"), QStringLiteral("x]")); },
        [](com::Registry& r) { r.createKey(QStringLiteral(" Espace devant")); },
        [](com::Registry& r) {
            r.setValue(ours, {}, QStringLiteral("ajouté avant le refus"));
            r.setValue(ours, QStringLiteral("deux\nlignes"), QStringLiteral("x"));
        },
    };
    for (const auto& change : refused) {
        EXPECT_EQ(errorNumberOf([&] { com::Registry::update(change); }),
                  vb::errInvalidProcedureCall);
        // Checked after each refusal, because the next change starts from the same file.
        EXPECT_EQ(TempFolder::read(path), handWritten);
    }
    // A text that no file can hold (half of a surrogate pair) passes the line
    // checks and is caught when the new text is read back.
    try {
        // Catches the error by hand instead of through errorNumberOf, since the description is
        // checked as well as the number.
        com::Registry::update(
            [](com::Registry& r) { r.setValue(ours, {}, QString(QChar(0xD800))); });
        // Reached only if update() returns without throwing.
        ADD_FAILURE() << "written";
    } catch (const vb::Error& error) {
        EXPECT_EQ(error.number(), 75);
        EXPECT_TRUE(error.description().contains(QStringLiteral("n'a pas été modifié")))
            << error.description().toStdString();
    }
    EXPECT_EQ(TempFolder::read(path), handWritten);
}

TEST(PropertyBag, DefaultsAreNotKeptAndValuesComeBackFromTheirBytes) {
    const auto bag = com::PropertyBag::create();
    bag->WriteProperty(QStringLiteral("Largeur"), qint32(540), qint32(540));
    EXPECT_FALSE(bag->contains(QStringLiteral("Largeur")));
    // Nothing was stored for 540, so the reader's default, 7, comes back and not the writer's.
    EXPECT_EQ(bag->ReadProperty(QStringLiteral("Largeur"), qint32(7)), vb::Variant(qint32(7)));

    const com::ComPtr<com::IPicture> picture = greenIcon();
    // One value for each of several kinds. The integers differ in width and the two fractions in
    // precision, so a kind lost in the bytes is noticed.
    const QList<QPair<QString, vb::Variant>> values = {
        {"Texte", QStringLiteral("Mémo")},
        {"Court", qint16(-3)},
        {"Long", qint32(70000)},
        {"Vrai", true},
        {"Simple", 1.5f},
        {"Double", 2.25},
        {"Nul", vb::Variant::null()},
        {"Image", com::StdPicture::toVariant(picture)}};
    // The default is an Empty value, which equals none of these, not even Null, so all of them are
    // stored.
    for (const auto& [name, value] : values)
        bag->WriteProperty(name, value, vb::Variant());
    const auto back = com::PropertyBag::fromData(bag->toData());
    for (const auto& [name, value] : values) {
        const vb::Variant read = back->ReadProperty(name, vb::Variant());
        // Objects are equal only when they are the same reference, which a picture rebuilt from
        // bytes cannot be. Its pixels are compared instead.
        if (value.isObject()) {
            const auto image = com::StdPicture::fromVariant(read);
            // Stops here on a null picture, which the next lines would dereference.
            ASSERT_TRUE(image);
            EXPECT_NE(image->Handle(), picture->Handle()) << "a picture of its own";
            EXPECT_EQ(image->icon().pixmap(8, 8).toImage().pixel(1, 1), QColor(Qt::green).rgb());
        } else {
            // Equality covers the kind too: a Court of -3 that came back as a 32-bit integer would
            // fail.
            EXPECT_EQ(read, value) << name.toStdString();
        }
    }
    EXPECT_EQ(errorNumberOf([] { com::PropertyBag::fromData("n'importe quoi"); }),
              vb::errTypeMismatch);
}

TEST(StdPicture, HandleLivesAsLongAsThePicture) {
    // Declared outside the block so that the number can still be looked up after the picture is
    // gone.
    uint32_t handle = 0;
    {
        const com::ComPtr<com::IPicture> picture = greenIcon();
        handle = picture->Handle();
        EXPECT_NE(handle, 0u);
        EXPECT_FALSE(com::PictureHandles::icon(handle).isNull());
    }
    // The table of handles must not keep the icon alive: once the last reference goes, the handle
    // leads to a null icon.
    EXPECT_TRUE(com::PictureHandles::icon(handle).isNull());
    EXPECT_EQ(errorNumberOf([] { com::StdPicture::fromVariant(qint32(3)); }), vb::errTypeMismatch);
    // An Empty value means no picture and is no error, unlike the number above.
    EXPECT_FALSE(com::StdPicture::fromVariant(vb::Variant()));
    EXPECT_EQ(errorNumberOf([] { com::StdPicture::LoadPicture("/nulle/part.ico"); }), 53);
}

TEST(StdPicture, SavedDataWhosePicturesAreNotWholeIsRefused) {
    const QByteArray saved = com::StdPicture::toData(greenIcon().get());
    // Shows that the undamaged data is accepted, so the refusals below come from the damage alone.
    ASSERT_TRUE(com::StdPicture::fromData(saved));
    // After the header (magic, type, count) and the first picture's length,
    // its PNG signature; its last chunk closes it.
    const qsizetype picture = 4 + 2 + 4 + 4;
    QByteArray damaged = saved;
    // Inverts the bytes after the 8-byte PNG signature and before the last 12, which are the
    // closing chunk (length, type and checksum, 4 bytes each). Both ends still look like a PNG, so
    // a check of the ends alone would not notice.
    for (qsizetype i = picture + 8; i < saved.size() - 12; ++i)
        damaged[i] = char(~damaged[i]);
    QByteArray notPng = saved;
    // Replaces 8 bytes by 8, so the stored length remains right and only the signature is wrong.
    notPng.replace(picture, 8, QByteArray(8, 'x'));
    // The first of the three lacks just its last byte.
    for (const QByteArray& data : {saved.left(saved.size() - 1), damaged, notPng})
        EXPECT_EQ(errorNumberOf([&] { com::StdPicture::fromData(data); }), 481);
}

TEST(ConnectionPoint, ByReferenceArgumentsAndSinksThatLeaveWhileCalled) {
    // Records what it receives: the first argument if there is one, otherwise the member. It then
    // adds 1 to that argument, so a later sink and the caller can tell whether they share the same
    // array.
    struct Sink : com::ObjectBase, com::IDispatch {
        void Invoke(com::DISPID member, com::InvokeKind, vb::VariantArray& args,
                    vb::Variant*) override {
            seen.append(args.isEmpty() ? member : args[0].asLong());
            if (!args.isEmpty())
                args[0] = qint32(args[0].asLong() + 1);
            // Runs last, when the call has already been recorded, so a sink may change the
            // connections from inside its own call.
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

    // The sinks are called in the order they connected: the first sees 10 and leaves 11, the
    // second sees 11 and leaves 12, which the caller finds in args.
    vb::VariantArray args{qint32(10)};
    point->fire(3, args);
    EXPECT_EQ(static_cast<Sink*>(first.get())->seen, QList<qint32>{10});
    EXPECT_EQ(static_cast<Sink*>(second.get())->seen, QList<qint32>{11});
    EXPECT_EQ(args[0], vb::Variant(qint32(12)));

    // The first one disconnects the second while called: the second is skipped.
    static_cast<Sink*>(first.get())->leave = [&] { point->Unadvise(secondCookie); };
    vb::VariantArray none;
    // With no argument the first sink records the member, 1. The second keeps its single entry
    // although it was still connected when the firing began.
    point->fire(1, none);
    EXPECT_EQ(static_cast<Sink*>(first.get())->seen, (QList<qint32>{10, 1}));
    EXPECT_EQ(static_cast<Sink*>(second.get())->seen, QList<qint32>{11});
}

namespace {

// A child widget of a control that hands one kind of event to the control.
class Knob : public QWidget {
public:
    using QWidget::QWidget;
    // Must be set before a User event arrives, since calling an empty std::function throws.
    std::function<void()> onPoke;

protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User)
            return QWidget::event(event);
        // This may release the last reference to the control that owns the knob. The knob itself
        // has to survive the call, because the code after it still uses the object.
        onPoke();
        // Still handling the event after the control's code has run.
        setProperty("poked", true);
        return true;
    }
};

// A control that raises what the test asks of it, and raises 7 when its knob
// is poked, holding itself meanwhile as a control does in a handler.
class Pinger : public com::UserControl {
public:
    static constexpr com::IID events{
        0x0B1D5A1E, 0x7C3E, 0x4F4A, {0x8E, 0x51, 0x0C, 0x3A, 0x61, 0x2B, 0x9D, 0x44}};
    // The number under which a change of "Valeur" is reported to the host, hence "changed 12" in
    // the test below.
    static constexpr com::DISPID valueId = 12;
    static constexpr com::DISPID pokedId = 7;

    // Goes down from IUnknown by way of the IPersistPropertyBag base. static_cast checks nothing
    // at run time, so the argument must be a control created as a Pinger, and not null.
    static Pinger* of(const com::ComPtr<com::IUnknown>& control) {
        return static_cast<Pinger*>(static_cast<com::IPersistPropertyBag*>(control.get()));
    }
    // Takes the arguments by value, so what a sink writes into them does not come back to the
    // test.
    void ping(com::DISPID member, vb::VariantArray args = {}) { RaiseEvent(member, args); }
    void change() { PropertyChanged(QStringLiteral("Valeur")); }
    QWidget* widgets() const { return surface(); }
    // A child of the surface, which deletes it. The pointer is valid only as long as the surface
    // exists.
    Knob* knob;

protected:
    // The base class is constructed before the members, so surface() can already serve as the
    // knob's parent.
    Pinger()
        : UserControl(com::Module::platform(), events, {{"Valeur", valueId}}, 100, 100),
          knob(new Knob(surface())) {
        knob->onPoke = [this] {
            // Holds a reference while the event is raised. A handler may drop the last outside
            // one, and without this the control would end inside RaiseEvent. It ends instead when
            // this lambda returns, with Knob::event still running.
            const auto keepAlive = self();
            RaiseEvent(pokedId);
        };
    }

private:
    // The constructor is protected, so the template that builds the object needs access to it.
    template <class T> friend class com::Object;
};

} // namespace

TEST(EventSink, HandsEventsAndNoticesToTheHostWhileConnectedAndLeavesNothingBehind) {
    // Taken before anything is created and compared after the block has closed, when the sink, the
    // control and the connections should all be gone.
    const qint32 objectsBefore = com::Module::platform().liveObjects();
    {
        QStringList heard;
        const auto sink = com::EventSink::create(
            Pinger::events,
            [&](com::DISPID member, vb::VariantArray& args) {
                // Written as member(argument): member 3 with the argument 5 gives "3(5)", and no
                // argument gives "1()".
                heard.append(QStringLiteral("%1(%2)").arg(member).arg(
                    args.isEmpty() ? QString() : QString::number(args[0].asLong())));
            },
            [&](com::DISPID member) { heard.append(QStringLiteral("changed %1").arg(member)); });
        com::ComPtr<com::IUnknown> control = com::UserControl::create<Pinger>();
        Pinger* pinger = Pinger::of(control);

        com::EventSink::Connection connection;
        ASSERT_EQ(sink->connect(control.get(), &connection), com::S_OK);
        EXPECT_TRUE(connection.isConnected());
        pinger->ping(3, {qint32(5)});
        pinger->change();
        EXPECT_EQ(heard, (QStringList{"3(5)", "changed 12"}));

        // The connection goes where it is moved, and only there.
        com::EventSink::Connection kept = std::move(connection);
        // Reading the moved-from object is intended: it must report that it holds no connection,
        // or both would disconnect the same one.
        EXPECT_FALSE(connection.isConnected());
        pinger->ping(1);
        EXPECT_EQ(heard.last(), QStringLiteral("1()"));
        kept.disconnect();
        heard.clear();
        pinger->ping(1);
        pinger->change();
        EXPECT_TRUE(heard.isEmpty()) << heard.join(' ').toStdString();

        {
            com::EventSink::Connection scoped;
            // Connected only until the end of the block, where the destructor has to disconnect
            // without an explicit call.
            ASSERT_EQ(sink->connect(control.get(), &scoped), com::S_OK);
        }
        pinger->ping(1);
        EXPECT_TRUE(heard.isEmpty()) << "a connection that went still hears";

        vb::VariantArray none;
        // The sink takes events, so a request to read a property must raise an error instead of
        // being heard as event 1.
        EXPECT_EQ(
            errorNumberOf([&] { sink->Invoke(1, com::InvokeKind::PropertyGet, none, nullptr); }),
            438);
        com::EventSink::Connection refused;
        const auto bag = com::PropertyBag::create();
        // A property bag offers no connection points at all, whereas the control below has some
        // but none for the interface asked for. The two failures have different codes.
        EXPECT_EQ(sink->connect(bag.get(), &refused), com::E_NOINTERFACE);
        const auto otherSink = com::EventSink::create(com::IDispatch::interfaceId, {});
        EXPECT_EQ(otherSink->connect(control.get(), &refused), com::CONNECT_E_NOCONNECTION);
        EXPECT_FALSE(refused.isConnected());

        // Connected again, then the control let go while the connection is
        // still held: the connection undoes itself when it goes, afterwards.
        ASSERT_EQ(sink->connect(control.get(), &kept), com::S_OK);
        // Shows that the connection, used and disconnected before, works again.
        pinger->ping(2);
        EXPECT_EQ(heard, QStringList{"2()"});
        control.reset();
    }
    EXPECT_EQ(com::Module::platform().liveObjects(), objectsBefore)
        << "the sink, the control or its connection points hold each other";
}

TEST(DllFunctions, AReplacementStandsInAndMissingOnesSayWhy) {
    // Static because a member function of a local struct cannot use the automatic variables of the
    // function around it.
    static int calls = 0;
    struct Replacement {
        static int32_t function(uint32_t, void*) { return ++calls; }
    };
    com::DllFunctions::setReplacement("libabsente.so", "Fonction",
                                      reinterpret_cast<void*>(&Replacement::function));
    // The pointer comes back without its type, so the cast must repeat the signature of the
    // function exactly.
    auto bound = reinterpret_cast<int32_t (*)(uint32_t, void*)>(
        com::DllFunctions::bind("libabsente.so", "Fonction"));
    EXPECT_EQ(bound(0, nullptr), 1);
    // A null pointer takes the replacement away, so the next bind looks for the library itself. It
    // also leaves nothing behind for other tests.
    com::DllFunctions::setReplacement("libabsente.so", "Fonction", nullptr);
    EXPECT_EQ(errorNumberOf([] { com::DllFunctions::bind("libabsente.so", "Fonction"); }), 53);
    // Here the library loads and only the function is absent, which gives a different number from
    // an absent library.
    EXPECT_EQ(errorNumberOf([] { com::DllFunctions::bind("libc.so.6", "FonctionAbsente"); }), 453);
    EXPECT_NE(com::DllFunctions::bind("libc.so.6", "strlen"), nullptr);
}

TEST(Resources, AreReadFromSectionsAndDamagedDescriptorsAreRefused) {
    TempFolder folder;
    QString error;
    EXPECT_FALSE(
        com::ElfFile::readSection(folder.write("x.so", QByteArray(100, 'x')), ".comres", &error));
    EXPECT_TRUE(error.contains("n'est pas une bibliothèque ELF"));
    // A damaged copy of a real library: headers pointing past its end.
    QByteArray elf = TempFolder::read("/proc/self/exe").left(64);
    EXPECT_FALSE(com::ElfFile::readSection(folder.write("cut.so", elf), ".text", &error));
    // The same section is found in the whole file, so the refusal above is due to the cut.
    EXPECT_TRUE(com::ElfFile::readSection("/proc/self/exe", ".text").has_value());

    const auto resources = com::Resources::parse("@resource TEXT 7\nbonjour\n"
                                                 "@resource BITMAP 9 base64\nQk0=\n@end\n");
    ASSERT_TRUE(resources);
    // The line break before the next "@resource" belongs to the content.
    EXPECT_EQ(resources->find("TEXT", 7), QByteArray("bonjour\n"));
    // "Qk0=" is base64 for the two bytes "BM". The type was written in capitals and is found in
    // lower case.
    EXPECT_EQ(resources->find("bitmap", 9), QByteArray("BM"));
    // Without the closing "@end" a text cut short could not be told from a whole one.
    EXPECT_FALSE(com::Resources::parse("@resource TEXT 7\nsans fin\n"));

    // In order: an interface with no library before it, a parenthesis that is never closed, a uuid
    // that is not one, and a version that is not a number.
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

TEST(UserControl, ItsWidgetsGoWithItAndLaterOnlyWhenItEndsInAnEventOfOneOfThem) {
    {
        // Let go from outside any event, as a program lets its window go once
        // its event loop has ended: no deferred delete would ever come.
        com::ComPtr<com::IUnknown> control = com::UserControl::create<Pinger>();
        // A QPointer becomes null when its object is destroyed, so it can be asked safely after
        // the control has gone.
        const QPointer<QWidget> surface = Pinger::of(control)->widgets();
        const QPointer<QWidget> knob = Pinger::of(control)->knob;
        control.reset();
        EXPECT_TRUE(surface.isNull()) << "the surface outlives its control";
        EXPECT_TRUE(knob.isNull()) << "a child widget outlives its control";
    }
    {
        // The host lets go of the control in a handler of the event its knob
        // raised: the knob is still handling its event as the control ends.
        com::ComPtr<com::IUnknown> control = com::UserControl::create<Pinger>();
        const QPointer<QWidget> surface = Pinger::of(control)->widgets();
        const QPointer<Knob> knob = Pinger::of(control)->knob;
        int raised = 0;
        const auto sink = com::EventSink::create(Pinger::events, [&](com::DISPID member, auto&) {
            EXPECT_EQ(member, Pinger::pokedId);
            ++raised;
            // Drops the only reference the test holds. The one taken in the knob's onPoke keeps
            // the control alive until RaiseEvent returns.
            control.reset();
        });
        com::EventSink::Connection connection;
        ASSERT_EQ(sink->connect(control.get(), &connection), com::S_OK);
        QEvent poke(QEvent::User);
        // sendEvent delivers directly, so the handler, the end of the control and the rest of
        // Knob::event have all run when it returns.
        QCoreApplication::sendEvent(knob, &poke);
        EXPECT_EQ(raised, 1);
        EXPECT_FALSE(control);
        // Stops the test if the knob is gone, since the next line uses it.
        ASSERT_FALSE(knob.isNull()) << "the knob went inside its own event";
        EXPECT_TRUE(knob->property("poked").toBool());
        // No event loop runs here, so deferred deletes have to be delivered by hand. Until this
        // call the surface and its knob may still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(surface.isNull()) << "the surface stays once the event is over";
        EXPECT_TRUE(knob.isNull());
    }
}

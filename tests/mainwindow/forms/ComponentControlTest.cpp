// A control placed on a form and reached only through the class registry: the
// tray icon control of the built zorbin library, with the shell replaced by a
// recorder of the records it is handed.

#include "forms/ComponentControl.h"

#include "support/RecordingResponder.h"
#include "support/TempFolder.h"

#include "com/DllFunctions.h"
#include "com/PictureHandles.h"
#include "com/PropertyBag.h"
#include "com/Registry.h"
#include "com/ServerLibraries.h"
#include "com/StdPicture.h"
#include "runtime/App.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <QtEndian>
#include <gtest/gtest.h>

using forms::ComponentControl;

namespace {

// The control the tests place, by the numbers a host keeps for it.
constexpr com::CLSID zorbinClass{
    0x614A4CD6, 0x2246, 0x4E81, {0x95, 0x47, 0x50, 0x52, 0x3E, 0xF4, 0xA1, 0x24}};
constexpr com::IID zorbinEvents{
    0x161B7B72, 0xEE3C, 0x4768, {0xA6, 0x66, 0x21, 0x74, 0x0B, 0x3C, 0xFD, 0xF0}};
constexpr com::DISPID Show = 0x60030004;
constexpr com::DISPID ToolTipText = 0x68030002;
constexpr com::DISPID EstAffiche = 0x68030001;
constexpr com::DISPID Picture = 0x68030000;
constexpr com::DISPID Click = 1;
constexpr com::DISPID DblClick = 2;
constexpr com::DISPID MouseUp = 3;
constexpr com::DISPID MouseDown = 4;

constexpr uint32_t NIM_ADD = 0;
constexpr uint32_t NIM_DELETE = 2;

struct ShellCall {
    uint32_t message;
    QByteArray record;
};
// Global because the recorder is handed over as a bare function address and can carry no state;
// SetUp() empties it for each test.
QList<ShellCall> shellCalls;

// Stands in for Shell_NotifyIconA. Copies 88 bytes, since the record belongs to the caller and may
// be gone when the test reads it: the tests find the window at offset 4, the icon handle at 20 and
// the tip from 24 on, which leaves 64 bytes for the tip. Returning 1 tells the control that the
// shell took the icon.
int32_t recordingShell(uint32_t message, void* data) {
    shellCalls.append({message, QByteArray(static_cast<const char*>(data), 88)});
    return 1;
}

uint32_t field(const QByteArray& record, int offset) {
    return qFromLittleEndian<quint32>(record.constData() + offset);
}

com::ComPtr<com::IPicture> greenIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::green);
    return com::StdPicture::fromIcon(QIcon(pixmap));
}

com::ComPtr<com::IPropertyBag> savedPicture(const vb::Variant& picture) {
    const auto bag = com::PropertyBag::create();
    bag->WriteProperty(QStringLiteral("Picture"), picture,
                       vb::Variant(com::ComPtr<com::IUnknown>()));
    // As a form keeps it: bytes, read back when the form is made.
    return com::PropertyBag::fromData(bag->toData());
}

// Runs f and hands back a copy of the vb::Error it lets out, or nothing if it returns normally. An
// exception of another type passes through and fails the test.
template <class F> std::optional<vb::Error> errorOf(F&& f) {
    try {
        f();
    } catch (const vb::Error& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

// Gives each test a fresh form, a registered control library and a recording shell. A test may
// delete the form itself; the QPointer then turns null.
class ComponentControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        shellCalls.clear();
        com::DllFunctions::setReplacement(QStringLiteral("libshell32.so"),
                                          QStringLiteral("Shell_NotifyIconA"),
                                          reinterpret_cast<void*>(&recordingShell));
        QString error;
        ASSERT_EQ(com::ServerLibraries::registerServer(QStringLiteral(ZORBIN_LIBRARY), &error),
                  com::S_OK)
            << error.toStdString();
        form = new QWidget;
    }
    void TearDown() override {
        // The order matters: the form takes its control with it, whose icon removal must still
        // reach the recorder; pending events then run, the unused library is let go, and the
        // replacement is withdrawn last. If the test has already deleted the form, this deletes
        // null, which does nothing.
        delete form;
        QCoreApplication::processEvents();
        com::ServerLibraries::CoFreeUnusedLibraries();
        com::DllFunctions::setReplacement(QStringLiteral("libshell32.so"),
                                          QStringLiteral("Shell_NotifyIconA"), nullptr);
    }

    // The shell's notice of a mouse message on the window the last record names.
    void notify(int mouseMessage) {
        ASSERT_FALSE(shellCalls.isEmpty());
        QWidget* target = QWidget::find(field(shellCalls.last().record, 4));
        ASSERT_NE(target, nullptr);
        // The message number travels as the x position of a mouse move: 514 arrives as a move to x
        // = 514.
        const QPointF at(mouseMessage, 0);
        // Posted rather than sent, so the handlers run from the event loop; the queue owns the
        // event and deletes it.
        QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseMove, at, at, Qt::NoButton,
                                                            Qt::NoButton, Qt::NoModifier));
        QCoreApplication::processEvents();
    }

    TempFolder folder;
    QPointer<QWidget> form;
};

TEST_F(ComponentControlTest, MakesTheControlWithItsSavedPropertiesAndCallsItByIdentifier) {
    const com::ComPtr<com::IPicture> icon = greenIcon();
    auto* Icone = new ComponentControl(form, zorbinClass, zorbinEvents,
                                       savedPicture(com::StdPicture::toVariant(icon)));
    ASSERT_TRUE(Icone->created());
    EXPECT_EQ(Icone->parent(), form.data()) << "the control belongs to its form";
    EXPECT_EQ(Icone->eventMembers(), (QList<com::DISPID>{Click, DblClick, MouseUp, MouseDown}));
    EXPECT_TRUE(shellCalls.isEmpty()) << "loading the saved picture shows nothing";

    const QString tip = QStringLiteral("Tarvelle\nClic : Afficher / Masquer");
    Icone->Let(ToolTipText, tip);
    EXPECT_EQ(Icone->Get(ToolTipText), vb::Variant(tip));
    EXPECT_TRUE(Icone->Call(Show).isEmpty());
    EXPECT_EQ(Icone->Get(EstAffiche), vb::Variant(true));

    ASSERT_EQ(shellCalls.size(), 1);
    EXPECT_EQ(shellCalls[0].message, NIM_ADD);
    const uint32_t handle = field(shellCalls[0].record, 20);
    const auto shown = com::StdPicture::fromVariant(Icone->Get(Picture));
    ASSERT_TRUE(shown);
    EXPECT_EQ(handle, shown->Handle());
    EXPECT_EQ(com::PictureHandles::icon(handle).pixmap(16, 16).toImage().pixel(4, 4),
              QColor(Qt::green).rgb())
        << "the saved picture is the icon";
    EXPECT_TRUE(shellCalls[0].record.mid(24).startsWith("Tarvelle\nClic"));

    // Set hands over an object; the control's own errors pass to the caller.
    Icone->Set(Picture, vb::Variant(com::ComPtr<com::IUnknown>()));
    EXPECT_FALSE(com::StdPicture::fromVariant(Icone->Get(Picture)));
    const auto wrong = errorOf([&] { Icone->Set(Picture, QStringLiteral("icone.ico")); });
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->number(), vb::errTypeMismatch);
    const auto unknown = errorOf([&] { Icone->Call(0x12345); });
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->number(), 438);
}

TEST_F(ComponentControlTest, EachEventOfTheControlIsRaisedWithItsArguments) {
    auto* Icone = new ComponentControl(form, zorbinClass, zorbinEvents);
    ASSERT_TRUE(Icone->created());
    QStringList heard;
    // Makes a handler that notes the event's name and, when there is one, its first argument. The
    // arguments are read during the call, since they are emptied once the event is over.
    auto record = [&](const char* name) {
        return [&heard, Icone, name] {
            const vb::VariantArray& args = Icone->eventArguments();
            heard.append(
                QString::fromLatin1(name) +
                (args.isEmpty() ? QString() : QStringLiteral("(%1)").arg(args[0].asLong())));
        };
    };
    Icone->event(Click).connect(record("Click"));
    Icone->event(MouseDown).connect(record("MouseDown"));
    Icone->event(MouseUp).connect(record("MouseUp"));
    // Connected after the recorder of the same event, which must read the control's value and not
    // 99. The change must not show in what later events report either.
    Icone->event(MouseUp).connect([&] { Icone->eventArguments()[0] = qint32(99); });
    Icone->Call(Show);

    struct Case {
        int message;
        QStringList events;
    };
    // Windows mouse messages with what the handlers should hear. 514, the left button's release,
    // gives MouseUp with button 0 and then Click; 517 is the right button with 2 and 520 the
    // middle one with 1. 512, a plain move, gives nothing.
    const Case cases[] = {
        {513, {"MouseDown(0)"}},
        {514, {"MouseUp(0)", "Click"}},
        {516, {"MouseDown(2)"}},
        {517, {"MouseUp(2)", "Click"}},
        {520, {"MouseUp(1)", "Click"}},
        {515, {}}, // DblClick, which nobody handles
        {512, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        heard.clear();
        notify(c.message);
        EXPECT_EQ(heard, c.events);
        EXPECT_TRUE(Icone->eventArguments().isEmpty()) << "arguments outlive their event";
    }
}

TEST_F(ComponentControlTest, AnErrorAHandlerLetsGoIsShownInTheErrorBox) {
    forms::RecordingResponder responder;
    auto* Icone = new ComponentControl(form, zorbinClass, zorbinEvents);
    // The handler runs inside event delivery, where the code that raised the event could not catch
    // the error; the host has to. The box joins source and description: frm_main and Objet absent
    // become "frm_main : Objet absent".
    Icone->event(Click).connect(
        [] { throw vb::Error(91, QStringLiteral("frm_main"), QStringLiteral("Objet absent")); });
    Icone->Call(Show);
    notify(514);
    const auto boxes = responder.messageBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].prompt, QStringLiteral("frm_main : Objet absent"));
}

TEST_F(ComponentControlTest, TheControlGoesWithItsFormAndItsIconWithIt) {
    auto* Icone = new ComponentControl(form, zorbinClass, zorbinEvents);
    int clicks = 0;
    Icone->event(Click).connect([&] { ++clicks; });
    Icone->Call(Show);
    // Read before the form goes: afterwards the last record is the removal's, and the two are to
    // be compared.
    const uint32_t window = field(shellCalls.last().record, 4);
    delete form;
    ASSERT_EQ(shellCalls.size(), 2);
    EXPECT_EQ(shellCalls[1].message, NIM_DELETE);
    EXPECT_EQ(field(shellCalls[1].record, 4), window);

    // The library goes once pending events have run, without the call to CoFreeUnusedLibraries()
    // that TearDown() makes later.
    QCoreApplication::processEvents();
    EXPECT_FALSE(com::ServerLibraries::isLoaded(QStringLiteral(ZORBIN_LIBRARY)))
        << "the library stays loaded for a control that is gone";
    EXPECT_EQ(clicks, 0);
}

TEST_F(ComponentControlTest, AHandlerThatClosesTheFormEndsTheEventsThere) {
    auto* Icone = new ComponentControl(form, zorbinClass, zorbinEvents);
    QStringList heard;
    // Deletes the form, and with it the control, while the control is still raising this event.
    // The release 514 would go on to Click, so the host has to notice that it is gone and stop.
    Icone->event(MouseUp).connect([&] {
        heard.append(QStringLiteral("MouseUp"));
        delete form;
    });
    Icone->event(Click).connect([&] { heard.append(QStringLiteral("Click")); });
    Icone->Call(Show);
    notify(514);
    EXPECT_EQ(heard, QStringList{"MouseUp"}) << "a handler of a form that is gone ran";
    ASSERT_FALSE(shellCalls.isEmpty());
    EXPECT_EQ(shellCalls.last().message, NIM_DELETE) << "the icon stayed";
}

TEST_F(ComponentControlTest, AControlThatCannotBeMadeLeavesTheHostEmptyAndItsFirstUseRaises) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        com::ComPtr<com::IPropertyBag> saved;
        qint32 number;
        const char* reason;
    };
    const QString classKey =
        QStringLiteral("CLSID\\%1\\InprocServer32").arg(zorbinClass.toString());
    // Rewrites the class's entry in the registry, the unnamed value that gives the library's path,
    // so that the next creation looks there.
    auto pointTo = [&](const QString& path) {
        com::Registry::update([&](com::Registry& r) { r.setValue(classKey, {}, path); });
    };
    const Case cases[] = {
        {"class not registered",
         [] { ASSERT_EQ(com::ServerLibraries::unregisterServer(ZORBIN_LIBRARY), com::S_OK); },
         {},
         429,
         "n'est pas inscrite"},
        {"library missing",
         [&] { pointTo(folder.file(QStringLiteral("absente.so"))); },
         {},
         429,
         "introuvable"},
        {"library cut short",
         [&] {
             pointTo(folder.write(QStringLiteral("coupee/libzorbin.so"),
                                  TempFolder::read(ZORBIN_LIBRARY).left(4096)));
         },
         {},
         429,
         "tronqué"},
        {"saved picture that is no picture", [] {}, savedPicture(QStringLiteral("icone.ico")),
         vb::errTypeMismatch, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Registers afresh on each turn, undoing what the case before did, so that a case breaks
        // one thing.
        ASSERT_EQ(com::ServerLibraries::registerServer(ZORBIN_LIBRARY), com::S_OK);
        c.prepare();
        shellCalls.clear();
        // On the stack, though the form is its parent: it is destroyed at the end of each turn,
        // before the form, and so leaves the form's list of children.
        ComponentControl Icone(form, zorbinClass, zorbinEvents, c.saved);
        EXPECT_FALSE(Icone.created());
        int clicks = 0;
        // Connecting a handler to an empty host raises nothing; the error waits for a property or
        // a method.
        Icone.event(Click).connect([&] { ++clicks; });
        EXPECT_TRUE(Icone.eventMembers().isEmpty());
        const std::function<void()> uses[] = {
            [&] { Icone.Let(ToolTipText, QStringLiteral("Tarvelle")); },
            [&] { Icone.Call(Show); },
            [&] { Icone.Get(EstAffiche); },
        };
        // The failure is kept, not spent on the first use: Let, Call and Get in turn raise the
        // same number.
        for (const auto& use : uses) {
            const auto error = errorOf(use);
            ASSERT_TRUE(error) << "used as if made";
            EXPECT_EQ(error->number(), c.number);
            // 429 is the error for an object that cannot be created, so its source and wording are
            // checked. The bad picture's type mismatch comes from loading the properties and is
            // checked by number alone.
            if (c.number == 429) {
                EXPECT_EQ(error->source(), vb::App::EXEName());
                EXPECT_TRUE(error->description().contains(
                    QStringLiteral("Le composant ActiveX ne peut pas créer l'objet")))
                    << error->description().toStdString();
                EXPECT_TRUE(error->description().contains(QString::fromUtf8(c.reason)))
                    << error->description().toStdString();
            }
        }
        EXPECT_TRUE(shellCalls.isEmpty());
        EXPECT_EQ(clicks, 0);
    }
}

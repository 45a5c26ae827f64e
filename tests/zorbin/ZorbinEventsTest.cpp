// The shell's notices on picTray's window become the control's events.

#include "ZorbinHost.h"

#include "com/IConnectionPointContainer.h"
#include "com/Object.h"
#include "com/ServerLibraries.h"

#include <QCoreApplication>

using ZorbinEvents = ZorbinHost;

namespace {

// Click 1, DblClick 2, MouseUp 3, MouseDown 4; the argument is Button.
const QStringList leftDown = {"4(0)"};

} // namespace

// Feeds mouse-message values to the control and compares the event texts in order. For example 514
// must give "3(0)" and then "1": MouseUp with button 0, then Click, which has no argument and so
// no brackets.
TEST_F(ZorbinEvents, EachCallbackValueRaisesItsEvents) {
    struct Case {
        QList<int> messages;
        QStringList events;
    };
    // A double click stands alone: 515 gives just "2", and the 514 that follows it raises MouseUp
    // and Click again. The last row expects silence, and its 513 + 65536 shows that the value is
    // compared whole, not by its low 16 bits.
    const Case cases[] = {
        {{513}, {"4(0)"}},
        {{514}, {"3(0)", "1"}},
        {{515}, {"2"}},
        {{516}, {"4(2)"}},
        {{517}, {"3(2)", "1"}},
        {{518}, {"2"}},
        {{519}, {"4(1)"}},
        {{520}, {"3(1)", "1"}},
        {{521}, {"2"}},
        {{513, 514}, {"4(0)", "3(0)", "1"}},
        {{513, 514, 515, 514}, {"4(0)", "3(0)", "1", "2", "3(0)", "1"}},
        {{516, 517}, {"4(2)", "3(2)", "1"}},
        {{512, 0, 1, 511, 522, 1024, 513 + 65536}, {}},
    };
    call(zorbinIds::Show);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.messages));
        sink->received.clear();
        for (int message : c.messages)
            notify(message);
        EXPECT_EQ(sink->received, c.events);
    }
}

TEST_F(ZorbinEvents, ButtonComesAsALongByReferenceAndWhatTheHostWritesIsIgnored) {
    call(zorbinIds::Show);
    sink->overwriteArguments = true;
    notify(516);
    // Raises two events, but Click has no argument. With the one from 516 that makes three events
    // and two argument types.
    notify(517);
    EXPECT_EQ(sink->received, (QStringList{"4(2)", "3(2)", "1"}));
    EXPECT_EQ(sink->argumentTypes, (QStringList{"Long", "Long"}));
}

TEST_F(ZorbinEvents, EverySinkConnectedGetsTheEventsUntilItDisconnects) {
    call(zorbinIds::Show);
    const auto container = control.queryInterface<com::IConnectionPointContainer>(
        com::IConnectionPointContainer::interfaceId);
    com::IConnectionPoint* rawPoint = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(zorbinIds::events, &rawPoint), com::S_OK);
    // Takes over the reference that FindConnectionPoint handed out, so it is given back when point
    // goes.
    const auto point = com::ComPtr<com::IConnectionPoint>::attach(rawPoint);
    RecordingSink second(zorbinIds::events);
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(second.sink(), &cookie), com::S_OK);

    notify(513);
    EXPECT_EQ(sink->received, leftDown);
    EXPECT_EQ(second.received, leftDown);

    EXPECT_EQ(point->Unadvise(cookie), com::S_OK);
    // The first Unadvise used up the cookie, so the same one must now be unknown.
    EXPECT_EQ(point->Unadvise(cookie), com::CONNECT_E_NOCONNECTION);
    notify(513);
    EXPECT_EQ(sink->received, (QStringList{"4(0)", "4(0)"}));
    EXPECT_EQ(second.received, leftDown);

    // A sink that does not take the events interface cannot connect.
    struct Narrow : com::ObjectBase, com::IDispatch {
        void Invoke(com::DISPID, com::InvokeKind, vb::VariantArray&, vb::Variant*) override {}
        // Does not look for the events identifier, which is why Advise must refuse this sink.
        void* findInterface(const com::IID& iid) override {
            return com::interfaceIf<com::IDispatch>(this, iid);
        }
    };
    const auto narrow = com::Object<Narrow>::create<com::IDispatch>();
    EXPECT_EQ(point->Advise(narrow.get(), &cookie), com::CONNECT_E_CANNOTCONNECT);
}

TEST_F(ZorbinEvents, AHostThatLetsTheControlGoInAHandlerGetsTheRestOfTheEvents) {
    call(zorbinIds::Show);
    // Lets go of the control between the two events of 514: MouseUp is member 3, and Click is
    // still to come. The sink belongs to the fixture, so it can go on recording.
    sink->onEvent = [this](com::DISPID member) {
        if (member == 3)
            release();
    };
    // Show has already made a call, so the end of the control is counted from here.
    const qsizetype before = shell.calls().size();
    notify(514);
    EXPECT_EQ(sink->received, (QStringList{"3(0)", "1"}));
    ASSERT_EQ(shell.calls().size(), before + 1) << "the control ends once the events are out";
    // 2 is the shell's NIM_DELETE.
    EXPECT_EQ(shell.calls().last().message, 2u);
}

TEST_F(ZorbinEvents, ANoticeThatArrivesAfterTheReleaseRaisesNothing) {
    call(zorbinIds::Show);
    // Posted while the control lives, handled once it and its library are gone.
    post(513);
    post(514);
    // Has to come before processEvents, or the two waiting notices would reach a living control.
    release();
    com::ServerLibraries::CoFreeUnusedLibraries();
    ASSERT_FALSE(com::ServerLibraries::isLoaded(QStringLiteral(ZORBIN_LIBRARY)));
    QCoreApplication::processEvents();
    EXPECT_TRUE(sink->received.isEmpty()) << sink->received.join(' ').toStdString();
}

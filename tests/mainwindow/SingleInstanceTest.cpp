// One program per program folder: the lock beside the store, the socket through
// which a later start asks for the window, and the one request it may send.

#include "app/SingleInstance.h"
#include "app/ProgramLock.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class SingleInstanceTest : public ::testing::Test {
public:
    SingleInstanceTest() : previousRuntime(qgetenv("XDG_RUNTIME_DIR")) {
        QDir().mkpath(runtime());
        ::chmod(QFile::encodeName(runtime()).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime()));
    }
    ~SingleInstanceTest() override { qputenv("XDG_RUNTIME_DIR", previousRuntime); }

    QString runtime() const { return folder.file(QStringLiteral("runtime")); }
    QString programFolder(const char* name = "programme") const {
        const QString path = folder.file(QString::fromLatin1(name));
        QDir().mkpath(path);
        return path;
    }

    // A first start, holding the lock and taking requests.
    std::unique_ptr<SingleInstance> first(const QString& program) {
        auto instance = std::make_unique<SingleInstance>(program);
        EXPECT_EQ(instance->claim(), SingleInstance::First) << instance->problem().toStdString();
        EXPECT_TRUE(instance->listen()) << instance->problem().toStdString();
        return instance;
    }

    static int mode(const QString& path) {
        struct stat info;
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                        : -1;
    }

    TempFolder folder;
    QByteArray previousRuntime;
};

// The soft limit of file descriptors, lowered for a while.
class DescriptorLimit {
public:
    // Room for `room` more descriptors than are open now, or a few more.
    explicit DescriptorLimit(int room) {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        // The listing counts its own, closed again.
        const int open = int(QDir(QStringLiteral("/proc/self/fd"))
                                 .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                                 .size()) -
                         1;
        rlimit lowered = saved;
        lowered.rlim_cur = rlim_t(open + room);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }

private:
    rlimit saved{};
};

// A client connected to `path` without sending anything; -1 when the
// connection is refused. A full queue of waiting connections is waited on,
// with the event loop going, so that the program of this process takes them.
int idleClient(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (client < 0)
        return -1;
    bool connected = false;
    (void)QTest::qWaitFor(
        [&] {
            if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                return connected = true;
            return errno != EAGAIN;
        },
        5000);
    if (!connected) {
        ::close(client);
        return -1;
    }
    return client;
}

// A later start, from another thread: it waits for the answer of the program
// that runs in this one, whose event loop goes meanwhile.
SingleInstance::Outcome laterStart(const QString& program, QString* problem = nullptr) {
    std::atomic<int> outcome{-1};
    QString why;
    std::thread later([&] {
        SingleInstance instance(program);
        const SingleInstance::Outcome claimed = instance.claim();
        why = instance.problem();
        outcome = claimed;
    });
    (void)QTest::qWaitFor([&] { return outcome != -1; }, 20000);
    later.join();
    if (problem)
        *problem = why;
    return SingleInstance::Outcome(outcome.load());
}

// Whether the other end has hung up on a client.
bool hungUp(int client) {
    char byte;
    const ssize_t got = ::recv(client, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

} // namespace

TEST_F(SingleInstanceTest, ALaterStartOnTheSameFolderHandsOverAndTheFirstIsAskedToShow) {
    auto running = first(programFolder());
    QSignalSpy shown(running.get(), &SingleInstance::showRequested);

    QString problem;
    EXPECT_EQ(laterStart(programFolder(), &problem), SingleInstance::HandedOver);
    EXPECT_TRUE(problem.isEmpty());
    // Handed over once the request was taken: the window was asked for by then.
    ASSERT_EQ(shown.count(), 1);

    // Twice more: each start is one request.
    EXPECT_EQ(laterStart(programFolder()), SingleInstance::HandedOver);
    EXPECT_EQ(laterStart(programFolder()), SingleInstance::HandedOver);
    EXPECT_EQ(shown.count(), 3);

    // The lock beside the store, the socket in a folder that only the user
    // can reach; neither open to others.
    EXPECT_EQ(ProgramLock(programFolder()).path(), programFolder() + QStringLiteral("/memo.lock"));
    EXPECT_EQ(mode(programFolder() + QStringLiteral("/memo.lock")), 0600);
    EXPECT_EQ(QFileInfo(running->socketPath()).absolutePath(),
              runtime() + QStringLiteral("/Tarvelle"));
    EXPECT_EQ(mode(runtime() + QStringLiteral("/Tarvelle")), 0700);
    EXPECT_EQ(mode(running->socketPath()), 0600);
}

TEST_F(SingleInstanceTest, AnotherProgramFolderIsAFirstStartOfItsOwn) {
    auto running = first(programFolder());
    QSignalSpy shown(running.get(), &SingleInstance::showRequested);
    auto elsewhere = first(programFolder("ailleurs"));
    EXPECT_NE(elsewhere->socketPath(), running->socketPath());

    // A request to the other one does not reach this one.
    QSignalSpy shownElsewhere(elsewhere.get(), &SingleInstance::showRequested);
    EXPECT_EQ(laterStart(programFolder("ailleurs")), SingleInstance::HandedOver);
    ASSERT_EQ(shownElsewhere.count(), 1);
    EXPECT_EQ(shown.count(), 0);
}

TEST_F(SingleInstanceTest, WhatAGoneHolderLeftBehindDoesNotStopTheNextStart) {
    QString socketPath;
    {
        auto gone = first(programFolder());
        socketPath = gone->socketPath();
    }
    // A lock file that nobody holds, and a socket that nobody listens on, as a
    // killed program leaves them.
    ASSERT_TRUE(QFileInfo::exists(ProgramLock(programFolder()).path()));
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    ASSERT_TRUE(QFileInfo::exists(socketPath));

    auto next = first(programFolder());
    QSignalSpy shown(next.get(), &SingleInstance::showRequested);
    EXPECT_EQ(laterStart(programFolder()), SingleInstance::HandedOver);
    EXPECT_EQ(shown.count(), 1);
}

TEST_F(SingleInstanceTest, NothingButTheRequestIsTaken) {
    auto running = first(programFolder());
    QSignalSpy shown(running.get(), &SingleInstance::showRequested);
    const QList<QByteArray> refused{
        QByteArrayLiteral("memo: quitter\n"),
        QByteArrayLiteral("memo: basculer maintenant\n"),
        QByteArrayLiteral("memo: fermer\r\n"),
        QByteArrayLiteral("MEMO: AFFICHER\n"),
        QByteArray(4096, 'x'),
        QByteArrayLiteral("afficher\n"),
        // Nothing at all, or a request never finished: hung up on after a while.
        QByteArray(),
        SingleInstance::request.left(6),
    };
    for (const QByteArray& text : refused) {
        QLocalSocket client;
        client.connectToServer(running->socketPath());
        ASSERT_TRUE(client.waitForConnected(5000));
        client.write(text);
        client.flush();
        // The first program hangs up on it.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return client.state() == QLocalSocket::UnconnectedState; }, 5000))
            << text.left(20).toStdString();
        EXPECT_TRUE(client.readAll().isEmpty()) << text.left(20).toStdString();
    }
    EXPECT_EQ(shown.count(), 0);

    // The request itself, even when it comes in pieces.
    QLocalSocket client;
    client.connectToServer(running->socketPath());
    ASSERT_TRUE(client.waitForConnected(5000));
    const QByteArray request = SingleInstance::request;
    client.write(request.left(4));
    client.flush();
    QTest::qWait(50);
    client.write(request.mid(4));
    client.flush();
    EXPECT_TRUE(shown.wait(5000));
    EXPECT_EQ(shown.count(), 1);
    // Answered, so that the later start knows its request was taken.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return client.state() == QLocalSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(client.readAll(), SingleInstance::answer);
}

TEST_F(SingleInstanceTest, TheFolderOfSocketsIsTheUsersOwn) {
    struct Case {
        const char* name;
        QByteArray runtime; // XDG_RUNTIME_DIR
        QString expected;
    };
    const QString fallback = QStringLiteral("/tmp/Tarvelle-%1").arg(::geteuid());
    // A socket's path of 106 bytes at most is taken:
    // "/Tarvelle/memo-", 16 of the key and ".socket" leave 68 to the runtime
    // folder.
    QString longest = folder.file(QStringLiteral("r"));
    longest += QString(68 - longest.size(), QLatin1Char('r'));
    const QList<Case> cases{
        {"the runtime folder", QFile::encodeName(runtime()),
         runtime() + QStringLiteral("/Tarvelle")},
        {"none", QByteArray(), fallback},
        {"a relative path", QByteArrayLiteral("runtime"), fallback},
        {"a path that is no folder", QFile::encodeName(folder.write(QStringLiteral("f"), "")),
         fallback},
        // No room left for a socket's name in its address.
        {"too long a path", QFile::encodeName(longest + QLatin1Char('r')), fallback},
        {"the longest path", QFile::encodeName(longest), longest + QStringLiteral("/Tarvelle")},
    };
    QDir().mkpath(longest);
    QDir().mkpath(longest + QLatin1Char('r'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(SingleInstance::folder(), c.expected);
    }
    // There, a later start still reaches the first.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(longest));
    {
        auto running = first(programFolder());
        QSignalSpy shown(running.get(), &SingleInstance::showRequested);
        EXPECT_EQ(laterStart(programFolder()), SingleInstance::HandedOver);
        EXPECT_EQ(shown.count(), 1);
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime()));

    // Left open to others: closed again before the socket is opened there.
    const QString sockets = runtime() + QStringLiteral("/Tarvelle");
    QDir().mkpath(sockets);
    ::chmod(QFile::encodeName(sockets).constData(), 0755);
    auto running = first(programFolder());
    EXPECT_EQ(mode(sockets), 0700);
}

TEST_F(SingleInstanceTest, ALaterStartWaitsForAFirstThatIsStartingButNotForOneThatNeverAnswers) {
    // Holding the lock, not yet taking requests: as between its claim and the
    // first turn of its event loop.
    SingleInstance starting(programFolder());
    ASSERT_EQ(starting.claim(), SingleInstance::First);
    QSignalSpy shown(&starting, &SingleInstance::showRequested);
    std::atomic<int> outcome{-1};
    std::thread later([&] { outcome = SingleInstance(programFolder()).claim(); });
    QTest::qWait(300);
    EXPECT_TRUE(starting.listen()) << starting.problem().toStdString();
    EXPECT_TRUE(shown.wait(5000));
    later.join();
    EXPECT_EQ(outcome, SingleInstance::HandedOver);

    // One that never takes requests: the later start gives up and says why.
    SingleInstance deaf(programFolder("sourd"));
    ASSERT_EQ(deaf.claim(), SingleInstance::First);
    SingleInstance unanswered(programFolder("sourd"));
    EXPECT_EQ(unanswered.claim(), SingleInstance::Unreachable);
    EXPECT_EQ(unanswered.problem(),
              QStringLiteral("memo : un autre memo est déjà lancé depuis le dossier « %1 », mais "
                             "il ne répond pas ; sa fenêtre n'a pas pu être affichée.")
                  .arg(programFolder("sourd")));
}

TEST_F(SingleInstanceTest, TwoStartsOnOneProgramFolderNeverBothRunWhateverTheirRuntimeFolders) {
    // The first from one session, the later one from another (or with no
    // runtime folder): the lock is the program folder's, not the session's.
    auto running = first(programFolder());
    const QString otherRuntime = folder.file(QStringLiteral("autre-session"));
    QDir().mkpath(otherRuntime);
    ::chmod(QFile::encodeName(otherRuntime).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(otherRuntime));
    SingleInstance later(programFolder());
    EXPECT_EQ(later.claim(), SingleInstance::Unreachable);
    EXPECT_EQ(later.problem(),
              QStringLiteral("memo : un autre memo est déjà lancé depuis le dossier « %1 », mais "
                             "il ne répond pas ; sa fenêtre n'a pas pu être affichée.")
                  .arg(programFolder()));

    // Another program folder is not held back, there or here.
    EXPECT_EQ(SingleInstance(programFolder("ailleurs")).claim(), SingleInstance::First);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime()));
    EXPECT_EQ(SingleInstance(programFolder("ailleurs")).claim(), SingleInstance::First);

    // Once the first has ended, a start is a first start again.
    running.reset();
    EXPECT_EQ(SingleInstance(programFolder()).claim(), SingleInstance::First);
}

TEST_F(SingleInstanceTest, WithoutASafeFolderForTheSocketALaterStartEndsSayingMemoRuns) {
    struct Case {
        const char* name;
        bool needsRoot; // giving a folder away takes root
        void (*make)(const QString& sockets, const QString& elsewhere);
    };
    const QList<Case> cases{
        {"a link to a folder of the user's", false,
         [](const QString& sockets, const QString& elsewhere) { QFile::link(elsewhere, sockets); }},
        {"a file", false,
         [](const QString& sockets, const QString&) {
             QFile file(sockets);
             file.open(QIODevice::WriteOnly);
         }},
        // As when another user made /tmp/Tarvelle-<uid> first.
        {"a folder of another user", true,
         [](const QString& sockets, const QString&) {
             QDir().mkpath(sockets);
             ::chown(QFile::encodeName(sockets).constData(), 65534, 65534);
             ::chmod(QFile::encodeName(sockets).constData(), 0700);
         }},
        {"a folder of another user, open to all", true,
         [](const QString& sockets, const QString&) {
             QDir().mkpath(sockets);
             ::chown(QFile::encodeName(sockets).constData(), 65534, 65534);
             ::chmod(QFile::encodeName(sockets).constData(), 0777);
         }},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        const QString unsafeRuntime = folder.file(QStringLiteral("dangereux-%1").arg(index));
        const QString elsewhere = folder.file(QStringLiteral("ailleurs-%1").arg(index++));
        QDir().mkpath(unsafeRuntime);
        QDir().mkpath(elsewhere);
        ::chmod(QFile::encodeName(unsafeRuntime).constData(), 0700);
        const QString sockets = unsafeRuntime + QStringLiteral("/Tarvelle");
        c.make(sockets, elsewhere);
        const QString reason =
            QStringLiteral("« %1 » n'est pas un dossier réservé à l'utilisateur").arg(sockets);

        // The first from a safe runtime folder, the later one from this one.
        {
            auto running = first(programFolder());
            QSignalSpy shown(running.get(), &SingleInstance::showRequested);
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(unsafeRuntime));
            SingleInstance later(programFolder());
            EXPECT_EQ(later.claim(), SingleInstance::Unreachable);
            EXPECT_EQ(
                later.problem(),
                QStringLiteral("memo : un autre memo est déjà lancé depuis le dossier « %1 » ; "
                               "sa fenêtre ne peut pas être rappelée (%2).")
                    .arg(programFolder(), reason));
            EXPECT_FALSE(later.problem().contains(QLatin1Char('\n')));
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime()));
            EXPECT_EQ(shown.count(), 0);
        }

        // Both from this one: the first runs, guarded, and cannot be called
        // back; the later one ends.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(unsafeRuntime));
        {
            SingleInstance running(programFolder());
            EXPECT_EQ(running.claim(), SingleInstance::First);
            EXPECT_FALSE(running.listen());
            EXPECT_EQ(running.problem(),
                      QStringLiteral("memo : le point de rendez-vous « %1 » ne peut pas être "
                                     "ouvert (%2) ; un nouveau démarrage ne pourra pas rappeler "
                                     "cette fenêtre.")
                          .arg(running.socketPath(), reason));
            EXPECT_EQ(SingleInstance(programFolder()).claim(), SingleInstance::Unreachable);
            // Another program folder starts all the same.
            EXPECT_EQ(SingleInstance(programFolder("autre-programme")).claim(),
                      SingleInstance::First);
        }
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime()));
        // Nothing was made through the link.
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
    }
}

TEST_F(SingleInstanceTest, ALockThatCannotBeTakenEndsTheStart) {
    // A link where the lock should be: not followed, and the start ends.
    const QString target = folder.file(QStringLiteral("cible"));
    ASSERT_TRUE(QFile::link(target, programFolder() + QStringLiteral("/memo.lock")));
    SingleInstance refused(programFolder());
    EXPECT_EQ(refused.claim(), SingleInstance::Refused);
    EXPECT_EQ(refused.problem(),
              QStringLiteral("memo : impossible de vérifier qu'aucun autre memo n'utilise ce "
                             "dossier de programme (le verrou « %1/memo.lock » n'est pas un "
                             "fichier ordinaire) ; le programme ne démarre pas.")
                  .arg(programFolder()));
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(SingleInstanceTest, AProgramFolderThatTakesNoWritingGoesOnWithoutALock) {
    // Such a folder holds no store that could be changed: the start goes on,
    // and the store's opening says in the error box why it cannot work there.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes in a folder closed to writing";
    const QString readOnly = programFolder("lecture-seule");
    ::chmod(QFile::encodeName(readOnly).constData(), 0555);
    SingleInstance unguarded(readOnly);
    EXPECT_EQ(unguarded.claim(), SingleInstance::Unguarded);
    ::chmod(QFile::encodeName(readOnly).constData(), 0755);
}

TEST_F(SingleInstanceTest, AFloodOfIdleConnectionsIsHeldOnlyInPartAndTheNextStartIsAnswered) {
    auto running = first(programFolder());
    QSignalSpy shown(running.get(), &SingleInstance::showRequested);
    constexpr int flood = 200;
    // Room for the flood's own ends and a few more: a program that held every
    // connection it took would run out of descriptors on the way.
    DescriptorLimit limit(flood + SingleInstance::heldConnections + 8);
    std::vector<int> clients;
    for (int i = 0; i < flood; ++i) {
        const int client = idleClient(running->socketPath());
        ASSERT_GE(client, 0) << "connection " << i << " refused";
        clients.push_back(client);
    }
    const auto hungUpOn = [&] {
        return int(std::count_if(clients.begin(), clients.end(), hungUp));
    };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return hungUpOn() >= flood - SingleInstance::heldConnections; }, 5000))
        << hungUpOn();

    // With the flood still open, a later start is answered.
    EXPECT_EQ(laterStart(programFolder()), SingleInstance::HandedOver);
    EXPECT_EQ(shown.count(), 1);
    for (int client : clients)
        ::close(client);
}

TEST_F(SingleInstanceTest,
       AConnectionThatCannotBeTakenForWantOfDescriptorsLeavesTheSocketListening) {
    auto running = first(programFolder());
    QSignalSpy shown(running.get(), &SingleInstance::showRequested);
    std::vector<int> clients;
    {
        DescriptorLimit limit(8);
        // Connections waiting, and not one descriptor left to take them with.
        for (;;) {
            const int client = idleClient(running->socketPath());
            if (client < 0)
                break;
            clients.push_back(client);
        }
        ASSERT_EQ(errno, EMFILE);
        ASSERT_FALSE(clients.empty());
        std::vector<int> filler;
        for (int taken; (taken = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            filler.push_back(taken);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        for (int taken : filler)
            ::close(taken);
    }
    for (int client : clients)
        ::close(client);

    EXPECT_EQ(laterStart(programFolder()), SingleInstance::HandedOver);
    EXPECT_EQ(shown.count(), 1);
}

TEST_F(SingleInstanceTest, ARequestDroppedUnreadIsSentAgainAndHandedOverOnlyOnceTaken) {
    // Holding the lock; in place of its socket, one that takes a connection
    // and drops it with the request unread, as a flood makes the running
    // program do.
    SingleInstance running(programFolder());
    ASSERT_EQ(running.claim(), SingleInstance::First);
    QDir().mkpath(runtime() + QStringLiteral("/Tarvelle"));
    ::chmod(QFile::encodeName(runtime() + QStringLiteral("/Tarvelle")).constData(), 0700);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(running.socketPath());
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int dropping = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(dropping, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(dropping, 4), 0);

    std::atomic<int> outcome{-1};
    std::thread later([&] { outcome = SingleInstance(programFolder()).claim(); });
    pollfd waiting{dropping, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
    const int connection = ::accept4(dropping, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    // The whole request sent, none of it read.
    std::vector<char> sent(size_t(SingleInstance::request.size()));
    for (int i = 0; i < 500 && ::recv(connection, sent.data(), sent.size(),
                                      MSG_PEEK | MSG_DONTWAIT) < SingleInstance::request.size();
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::close(connection);
    ::close(dropping);
    ::unlink(path.constData());

    // The program itself takes requests from here on: the later start, which
    // was not answered, reaches it.
    QSignalSpy shown(&running, &SingleInstance::showRequested);
    ASSERT_TRUE(running.listen()) << running.problem().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome != -1; }, 10000));
    later.join();
    EXPECT_EQ(outcome, SingleInstance::HandedOver);
    EXPECT_TRUE(shown.count() == 1 || shown.wait(5000));
    EXPECT_EQ(shown.count(), 1);
}

namespace {

// A command sent from another thread, as memo --toggle or --quit would, while
// the program that runs in this one takes it.
SingleInstance::Delivery command(const QString& program, SingleInstance::Request what,
                                 QString* problem = nullptr) {
    std::atomic<int> delivery{-1};
    QString why;
    std::thread sender([&] {
        SingleInstance instance(program);
        const SingleInstance::Delivery sent = instance.ask(what);
        why = instance.problem();
        delivery = sent;
    });
    (void)QTest::qWaitFor([&] { return delivery != -1; }, 20000);
    sender.join();
    if (problem)
        *problem = why;
    return SingleInstance::Delivery(delivery.load());
}

} // namespace

TEST_F(SingleInstanceTest, EachCommandReachesTheRunningProgramAsWhatItAsks) {
    auto running = first(programFolder());
    QSignalSpy shown(running.get(), &SingleInstance::showRequested);
    QSignalSpy toggled(running.get(), &SingleInstance::toggleRequested);
    QSignalSpy quit(running.get(), &SingleInstance::quitRequested);
    QSignalSpy shared(running.get(), &SingleInstance::shareRequested);
    struct Case {
        SingleInstance::Request what;
        QList<int> counts; // shown, toggled, quit, shared, after it
    };
    const QList<Case> cases{
        {SingleInstance::Toggle, {0, 1, 0, 0}}, {SingleInstance::Toggle, {0, 2, 0, 0}},
        {SingleInstance::Share, {0, 2, 0, 1}},  {SingleInstance::Show, {1, 2, 0, 1}},
        {SingleInstance::Quit, {1, 2, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SingleInstance::requestFor(c.what).toStdString());
        QString problem;
        EXPECT_EQ(command(programFolder(), c.what, &problem), SingleInstance::Delivered);
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        EXPECT_EQ((QList<int>{int(shown.count()), int(toggled.count()), int(quit.count()),
                              int(shared.count())}),
                  c.counts);
    }
    // The requests, told apart, and the later start's among them.
    EXPECT_EQ(SingleInstance::requestFor(SingleInstance::Show), SingleInstance::request);
    EXPECT_NE(SingleInstance::requestFor(SingleInstance::Toggle), SingleInstance::request);
    EXPECT_NE(SingleInstance::requestFor(SingleInstance::Quit),
              SingleInstance::requestFor(SingleInstance::Toggle));
    EXPECT_NE(SingleInstance::requestFor(SingleInstance::Share),
              SingleInstance::requestFor(SingleInstance::Quit));

    // A later start with the icon only asks nothing of the running program.
    SingleInstance iconOnly(programFolder());
    EXPECT_EQ(iconOnly.claim(false), SingleInstance::Running);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(toggled.count(), 2);
}

TEST_F(SingleInstanceTest, ACommandWithNoProgramRunningSaysSoAndMakesNothing) {
    // Never run here: neither the lock beside the store nor the folder of
    // the sockets is made.
    const QString program = programFolder();
    for (SingleInstance::Request what : {SingleInstance::Toggle, SingleInstance::Quit}) {
        SingleInstance instance(program);
        EXPECT_EQ(instance.ask(what), SingleInstance::NotRunning);
        EXPECT_TRUE(instance.waitForEnd(0));
    }
    EXPECT_TRUE(QDir(program).isEmpty());
    EXPECT_TRUE(QDir(runtime()).isEmpty());

    // Run and ended: the files it left behind are no program.
    first(program).reset();
    SingleInstance after(program);
    EXPECT_EQ(after.ask(SingleInstance::Quit), SingleInstance::NotRunning);
    // And the command took nothing from the next start.
    EXPECT_EQ(SingleInstance(program).claim(), SingleInstance::First);
}

TEST_F(SingleInstanceTest, AQuitIsWaitedForUntilTheProgramHasLetGoOfItsLock) {
    auto running = first(programFolder());
    QObject::connect(running.get(), &SingleInstance::quitRequested, running.get(),
                     [&running] { QTimer::singleShot(0, [&running] { running.reset(); }); });
    SingleInstance quitting(programFolder());
    // Held meanwhile: the wait gives up when its time is out.
    EXPECT_FALSE(quitting.waitForEnd(0));
    std::atomic<int> ended{-1};
    std::thread sender([&] {
        SingleInstance instance(programFolder());
        ended = instance.ask(SingleInstance::Quit) == SingleInstance::Delivered &&
                instance.waitForEnd(20000);
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended != -1; }, 30000));
    sender.join();
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(running, nullptr);
    EXPECT_EQ(SingleInstance(programFolder()).claim(), SingleInstance::First);
}

TEST_F(SingleInstanceTest, ACommandThatCannotBeDeliveredSaysWhy) {
    // A program that holds the lock and never takes requests.
    SingleInstance deaf(programFolder());
    ASSERT_EQ(deaf.claim(), SingleInstance::First);
    SingleInstance unanswered(programFolder());
    EXPECT_EQ(unanswered.ask(SingleInstance::Toggle), SingleInstance::Undelivered);
    EXPECT_EQ(unanswered.problem(),
              QStringLiteral("memo : le memo lancé depuis le dossier « %1 » ne répond pas ; la "
                             "commande ne lui est pas parvenue.")
                  .arg(programFolder()));

    // A folder of sockets that is not the user's own is not spoken through.
    const QString unsafeRuntime = folder.file(QStringLiteral("dangereux"));
    const QString elsewhere = folder.file(QStringLiteral("ailleurs"));
    QDir().mkpath(unsafeRuntime);
    QDir().mkpath(elsewhere);
    ::chmod(QFile::encodeName(unsafeRuntime).constData(), 0700);
    QFile::link(elsewhere, unsafeRuntime + QStringLiteral("/Tarvelle"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(unsafeRuntime));
    SingleInstance unsafe(programFolder());
    EXPECT_EQ(unsafe.ask(SingleInstance::Quit), SingleInstance::Undelivered);
    EXPECT_EQ(unsafe.problem(),
              QStringLiteral("memo : le memo lancé depuis le dossier « %1 » ne peut pas être "
                             "joint (« %2/Tarvelle » n'est pas un dossier réservé à "
                             "l'utilisateur).")
                  .arg(programFolder(), unsafeRuntime));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime()));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

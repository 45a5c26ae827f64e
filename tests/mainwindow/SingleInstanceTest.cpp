// One program per program folder: the lock, the socket beside it, and the one
// request a later start may send.

#include "mainwindow/SingleInstance.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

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
        return folder.file(QString::fromLatin1(name));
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

} // namespace

TEST_F(SingleInstanceTest, ALaterStartOnTheSameFolderHandsOverAndTheFirstIsAskedToShow) {
    auto running = first(programFolder());
    QSignalSpy shown(running.get(), &SingleInstance::showRequested);

    SingleInstance later(programFolder());
    EXPECT_EQ(later.claim(), SingleInstance::HandedOver);
    EXPECT_TRUE(later.problem().isEmpty());
    ASSERT_TRUE(shown.wait(5000));

    // Twice more: each start is one request.
    EXPECT_EQ(SingleInstance(programFolder()).claim(), SingleInstance::HandedOver);
    EXPECT_EQ(SingleInstance(programFolder()).claim(), SingleInstance::HandedOver);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.count() >= 3; }, 5000));
    EXPECT_EQ(shown.count(), 3);

    // Both in a folder that only the user can reach.
    EXPECT_EQ(QFileInfo(running->lockPath()).absolutePath(),
              runtime() + QStringLiteral("/Tarvelle"));
    EXPECT_EQ(QFileInfo(running->socketPath()).absolutePath(),
              runtime() + QStringLiteral("/Tarvelle"));
    EXPECT_EQ(mode(runtime() + QStringLiteral("/Tarvelle")), 0700);
    EXPECT_EQ(mode(running->lockPath()), 0600);
}

TEST_F(SingleInstanceTest, AnotherProgramFolderIsAFirstStartOfItsOwn) {
    auto running = first(programFolder());
    QSignalSpy shown(running.get(), &SingleInstance::showRequested);
    auto elsewhere = first(programFolder("ailleurs"));
    EXPECT_NE(elsewhere->lockPath(), running->lockPath());
    EXPECT_NE(elsewhere->socketPath(), running->socketPath());

    // A request to the other one does not reach this one.
    QSignalSpy shownElsewhere(elsewhere.get(), &SingleInstance::showRequested);
    EXPECT_EQ(SingleInstance(programFolder("ailleurs")).claim(), SingleInstance::HandedOver);
    ASSERT_TRUE(shownElsewhere.wait(5000));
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
    ASSERT_TRUE(QFileInfo::exists(SingleInstance(programFolder()).lockPath()));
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
    EXPECT_EQ(SingleInstance(programFolder()).claim(), SingleInstance::HandedOver);
    EXPECT_TRUE(shown.wait(5000));
}

TEST_F(SingleInstanceTest, NothingButTheRequestIsTaken) {
    auto running = first(programFolder());
    QSignalSpy shown(running.get(), &SingleInstance::showRequested);
    const QList<QByteArray> refused{
        QByteArrayLiteral("memo: quitter\n"),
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
}

TEST_F(SingleInstanceTest, TheFolderOfLocksIsTheUsersOwn) {
    struct Case {
        const char* name;
        QByteArray runtime; // XDG_RUNTIME_DIR
        QString expected;
    };
    const QString fallback = QStringLiteral("/tmp/Tarvelle-%1").arg(::geteuid());
    // The local server takes a socket's path of 106 bytes at most:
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
        EXPECT_EQ(SingleInstance(programFolder()).claim(), SingleInstance::HandedOver);
        EXPECT_TRUE(shown.wait(5000));
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime()));

    // Left open to others: closed again before the lock is taken.
    const QString locks = runtime() + QStringLiteral("/Tarvelle");
    QDir().mkpath(locks);
    ::chmod(QFile::encodeName(locks).constData(), 0755);
    EXPECT_EQ(SingleInstance(programFolder()).claim(), SingleInstance::First);
    EXPECT_EQ(mode(locks), 0700);

    // A link in its place is not followed: the start goes on without a lock.
    QDir(locks).removeRecursively();
    QDir().mkpath(folder.file(QStringLiteral("autre")));
    ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("autre")), locks));
    SingleInstance unguarded(programFolder());
    EXPECT_EQ(unguarded.claim(), SingleInstance::Unguarded);
    EXPECT_TRUE(unguarded.problem().startsWith(QStringLiteral("memo : impossible de vérifier")))
        << unguarded.problem().toStdString();
    EXPECT_TRUE(unguarded.problem().contains(locks)) << unguarded.problem().toStdString();
    EXPECT_TRUE(QDir(folder.file(QStringLiteral("autre"))).isEmpty());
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

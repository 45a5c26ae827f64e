// The lock beside the store that keeps a program folder to one memo.

#include "app/ProgramLock.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace {

// Reads the permission bits of what stands at `path` itself, or -1 when nothing can be read there.
// `lstat` does not follow a link, so a link would answer with its own mode and not its target's.
// The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so a comparison
// with 0600 also fails when one of those is set.
int mode(const QString& path) {
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                    : -1;
}

} // namespace

TEST(ProgramLock, OneHolderAtATimeUntilItEnds) {
    TempFolder folder;
    const QString program = folder.path();
    auto holder = std::make_unique<ProgramLock>(program);
    EXPECT_EQ(holder->state(), ProgramLock::Free);
    ASSERT_EQ(holder->take(), ProgramLock::Taken) << holder->problem().toStdString();
    // Taking again what the same object already holds answers Taken, not Held.
    EXPECT_EQ(holder->take(), ProgramLock::Taken);
    EXPECT_EQ(holder->path(), program + QStringLiteral("/memo.lock"));
    EXPECT_EQ(mode(holder->path()), 0600);

    // Both objects live in one process, so the lock must exclude by object. A record lock set with
    // `fcntl` belongs to the process and would let this second take through.
    ProgramLock other(program);
    EXPECT_EQ(other.take(), ProgramLock::Held);
    EXPECT_EQ(other.problem(),
              QStringLiteral("un autre memo est déjà lancé depuis le dossier « %1 »").arg(program));
    // Tried again, still held.
    EXPECT_EQ(other.take(), ProgramLock::Held);

    // Given back with its holder; the file stays, and the next one takes it.
    holder.reset();
    EXPECT_TRUE(QFileInfo(program + QStringLiteral("/memo.lock")).isFile());
    EXPECT_EQ(other.take(), ProgramLock::Taken);
    other.release();
    EXPECT_EQ(other.state(), ProgramLock::Free);
    // `other` is still alive here, so this take succeeds only because `release()` gave the lock up
    // without waiting for the destructor. The temporary ends with the statement and leaves the
    // lock free.
    EXPECT_EQ(ProgramLock(program).take(), ProgramLock::Taken);
}

TEST(ProgramLock, ALockFileLeftOpenToOthersIsClosedBeforeItIsTaken) {
    TempFolder folder;
    const QString path = folder.write(QStringLiteral("memo.lock"), "");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    ProgramLock lock(folder.path());
    EXPECT_EQ(lock.take(), ProgramLock::Taken) << lock.problem().toStdString();
    // The mode given to `open` counts only for a file it creates, so an existing 0644 file reaches
    // 0600 only if `take()` changes it.
    EXPECT_EQ(mode(path), 0600);
}

TEST(ProgramLock, WhatIsNotAFileOfTheUsersOwnIsNeverTaken) {
    // `make` puts an obstacle where the lock file belongs. `take()` must answer Failed for each of
    // them; only the probe's answer differs from case to case.
    struct Case {
        const char* name;
        bool needsRoot; // giving a file away takes root
        void (*make)(const QString& lock, const QString& elsewhere);
        const char* problem; // after "le verrou « ... » "
        // What a probe finds there: no memo can hold such a lock.
        ProgramLock::State probed;
    };
    const QList<Case> cases{
        {"a link to a file", false,
         [](const QString& lock, const QString& elsewhere) { QFile::link(elsewhere, lock); },
         "n'est pas un fichier ordinaire", ProgramLock::Failed},
        {"a folder", false, [](const QString& lock, const QString&) { QDir().mkpath(lock); },
         "n'est pas un fichier ordinaire", ProgramLock::Failed},
        {"a named pipe", false,
         [](const QString& lock, const QString&) {
             ::mkfifo(QFile::encodeName(lock).constData(), 0600);
         },
         "n'est pas un fichier ordinaire", ProgramLock::Failed},
        {"another user's file", true,
         [](const QString& lock, const QString&) {
             // The file is made by root first and then given away; the ids only have to differ
             // from the user running the test.
             QFile file(lock);
             file.open(QIODevice::WriteOnly);
             ::chown(QFile::encodeName(lock).constData(), 65534, 65534);
         },
         "appartient à un autre utilisateur", ProgramLock::Free},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        TempFolder folder;
        const QString path = folder.path() + QStringLiteral("/memo.lock");
        // Nothing exists at this path, so the link of the first case dangles. Opening the lock
        // with creation allowed and following the link would make a file here, which the checks
        // below would see after the take and again after the probe.
        const QString elsewhere = folder.file(QStringLiteral("ailleurs"));
        c.make(path, elsewhere);
        ProgramLock lock(folder.path());
        EXPECT_EQ(lock.take(), ProgramLock::Failed);
        EXPECT_EQ(lock.problem(),
                  QStringLiteral("le verrou « %1 » ").arg(path) + QString::fromUtf8(c.problem));
        EXPECT_FALSE(QFileInfo::exists(elsewhere));
        // A fresh object, so that the probe's answer and message owe nothing to the failed take.
        ProgramLock probing(folder.path());
        EXPECT_EQ(probing.probe(), c.probed) << probing.problem().toStdString();
        EXPECT_FALSE(QFileInfo::exists(elsewhere));
    }
}

TEST(ProgramLock, AProbeTellsWhetherAMemoHoldsTheLockAndTakesNothing) {
    TempFolder folder;
    const QString program = folder.path();
    const QString path = program + QStringLiteral("/memo.lock");
    // The same object asks every time, so each probe has to look at the lock anew: Free, Held,
    // Free, Held, Free as holders come and go.
    ProgramLock probing(program);
    // No memo ever ran here: no file is made for the question.
    EXPECT_EQ(probing.probe(), ProgramLock::Free);
    EXPECT_FALSE(QFileInfo::exists(path));

    {
        ProgramLock holder(program);
        ASSERT_EQ(holder.take(), ProgramLock::Taken);
        EXPECT_EQ(probing.probe(), ProgramLock::Held);
        EXPECT_EQ(
            probing.problem(),
            QStringLiteral("un autre memo est déjà lancé depuis le dossier « %1 »").arg(program));
        // A probe that finds the lock held leaves a message in `problem()`, but `state()` still
        // tells what this object itself holds, which is nothing.
        EXPECT_EQ(probing.state(), ProgramLock::Free);
        EXPECT_EQ(ProgramLock(program).take(), ProgramLock::Held);
    }
    // The file a gone holder left: free, and the probe keeps nothing, so the
    // next start takes it.
    EXPECT_EQ(probing.probe(), ProgramLock::Free);
    ProgramLock next(program);
    EXPECT_EQ(next.take(), ProgramLock::Taken);
    EXPECT_EQ(probing.probe(), ProgramLock::Held);
    next.release();
    EXPECT_EQ(probing.probe(), ProgramLock::Free);
    EXPECT_EQ(mode(path), 0600);
}

TEST(ProgramLock, AFolderThatTakesNoWritingIsSaidSo) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes in a folder closed to writing";
    TempFolder folder;
    // A folder inside the temporary one, so that only this one is closed. It holds no lock file
    // yet, so the take has to create one, which mode 0555 refuses. The mode is opened again at the
    // end, before the temporary folder goes.
    const QString program = folder.file(QStringLiteral("programme"));
    QDir().mkpath(program);
    ::chmod(QFile::encodeName(program).constData(), 0555);
    ProgramLock lock(program);
    EXPECT_EQ(lock.take(), ProgramLock::Unwritable);
    EXPECT_EQ(lock.problem(), QStringLiteral("le dossier « %1 » n'accepte pas l'écriture "
                                             "(accès refusé)")
                                  .arg(program));
    ::chmod(QFile::encodeName(program).constData(), 0755);
}

TEST(ProgramLock, AStartBesideAProbeOfTheLockTakesItAllTheSame) {
    TempFolder folder;
    const QString program = folder.path();
    const QByteArray path = QFile::encodeName(program + QStringLiteral("/memo.lock"));
    {
        // The `open` below does not create the file, so a first holder makes it and gives the lock
        // back at the end of the block.
        ProgramLock made(program);
        ASSERT_EQ(made.take(), ProgramLock::Taken);
    }
    // What a probe does, held for an instant by another process's call: the
    // shared lock is there when the start tries, and gone a moment later.
    const int probe = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    // Shared locks can stand side by side, but one is enough to refuse an exclusive lock.
    ASSERT_EQ(::flock(probe, LOCK_SH | LOCK_NB), 0);
    // Closing the only descriptor of this open file drops its `flock`. A take that meets the
    // shared lock must therefore try again for a moment before it answers Held.
    std::thread giveBack([probe] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::close(probe);
    });
    ProgramLock start(program);
    const ProgramLock::State state = start.take();
    // Joined before the result is checked: destroying a thread that is still joinable ends the
    // whole program, so no `ASSERT_` that could return early may stand between its start and this
    // line.
    giveBack.join();
    EXPECT_EQ(state, ProgramLock::Taken) << start.problem().toStdString();
}

// The lock beside the store that keeps a program folder to one memo.

#include "mainwindow/ProgramLock.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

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
    EXPECT_EQ(holder->take(), ProgramLock::Taken);
    EXPECT_EQ(holder->path(), program + QStringLiteral("/memo.lock"));
    EXPECT_EQ(mode(holder->path()), 0600);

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
    EXPECT_EQ(ProgramLock(program).take(), ProgramLock::Taken);
}

TEST(ProgramLock, ALockFileLeftOpenToOthersIsClosedBeforeItIsTaken) {
    TempFolder folder;
    const QString path = folder.write(QStringLiteral("memo.lock"), "");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    ProgramLock lock(folder.path());
    EXPECT_EQ(lock.take(), ProgramLock::Taken) << lock.problem().toStdString();
    EXPECT_EQ(mode(path), 0600);
}

TEST(ProgramLock, WhatIsNotAFileOfTheUsersOwnIsNeverTaken) {
    struct Case {
        const char* name;
        bool needsRoot; // giving a file away takes root
        void (*make)(const QString& lock, const QString& elsewhere);
        const char* problem; // after "le verrou « ... » "
    };
    const QList<Case> cases{
        {"a link to a file", false,
         [](const QString& lock, const QString& elsewhere) { QFile::link(elsewhere, lock); },
         "n'est pas un fichier ordinaire"},
        {"a folder", false, [](const QString& lock, const QString&) { QDir().mkpath(lock); },
         "n'est pas un fichier ordinaire"},
        {"a named pipe", false,
         [](const QString& lock, const QString&) {
             ::mkfifo(QFile::encodeName(lock).constData(), 0600);
         },
         "n'est pas un fichier ordinaire"},
        {"another user's file", true,
         [](const QString& lock, const QString&) {
             QFile file(lock);
             file.open(QIODevice::WriteOnly);
             ::chown(QFile::encodeName(lock).constData(), 65534, 65534);
         },
         "appartient à un autre utilisateur"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        TempFolder folder;
        const QString path = folder.path() + QStringLiteral("/memo.lock");
        const QString elsewhere = folder.file(QStringLiteral("ailleurs"));
        c.make(path, elsewhere);
        ProgramLock lock(folder.path());
        EXPECT_EQ(lock.take(), ProgramLock::Failed);
        EXPECT_EQ(lock.problem(),
                  QStringLiteral("le verrou « %1 » ").arg(path) + QString::fromUtf8(c.problem));
        EXPECT_FALSE(QFileInfo::exists(elsewhere));
    }
}

TEST(ProgramLock, AFolderThatTakesNoWritingIsSaidSo) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes in a folder closed to writing";
    TempFolder folder;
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

#include "settings/Settings.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace forms;

namespace {

// The settings as the saves find them: comments, other sections and bytes
// that are not UTF-8 around the one key that changes, and enough lines that
// writing the file takes a while.
QByteArray settingsHolding(long long theme) {
    QByteArray text = "\xEF\xBB\xBF; réglages\n[ApplicationSettings]\nFirstLaunch=0\n"
                      "IndexCurrentTheme=" +
                      QByteArray::number(theme) + "\nIndexCurrentMemo=3\n";
    for (int line = 0; line < 4000; ++line)
        text += "; ligne " + QByteArray::number(line) + " qui ne sert qu'à remplir le fichier\n";
    return text + "[Autre]\nfin=\xE9t\xE9\n";
}

// The values a killed save loop acknowledged, from its output.
std::vector<long long> acknowledged(const std::string& output) {
    std::vector<long long> values;
    size_t start = 0;
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        values.push_back(std::stoll(output.substr(start, end - start)));
    return values;
}

} // namespace

// A save loop killed at random moments, again and again: each time the file
// is whole, holding the last acknowledged value or the one after it.
TEST(SettingsKill, ASaveKilledAtAnyMomentLeavesTheOldFileOrTheNewOne) {
    TempFolder folder;
    const QString path =
        folder.write(QStringLiteral("config/Tarvelle/Tarvelle.ini"), settingsHolding(0));
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("graine " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(0, 6000);

    long long stored = 0;
    int newerThanAcknowledged = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("tour " + std::to_string(round));
        int output[2];
        ASSERT_EQ(::pipe(output), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        const std::string first = std::to_string(stored + 1);
        char* arguments[] = {const_cast<char*>(SETTINGS_SAVE_LOOP),
                             const_cast<char*>(first.c_str()), nullptr};
        pid_t loop = 0;
        ASSERT_EQ(posix_spawn(&loop, SETTINGS_SAVE_LOOP, &actions, nullptr, arguments, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);

        // Once the loop saves, at a moment of its work that nobody chose.
        std::string said;
        char buffer[4096];
        while (said.find('\n') == std::string::npos) {
            const ssize_t count = ::read(output[0], buffer, sizeof buffer);
            if (count <= 0)
                break;
            said.append(buffer, size_t(count));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        ::kill(loop, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(loop, &status, 0), loop);
        for (ssize_t count; (count = ::read(output[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, size_t(count));
        ::close(output[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the loop ended by itself: " << said;

        const std::vector<long long> values = acknowledged(said);
        ASSERT_FALSE(values.empty()) << "no save acknowledged";
        const long long last = values.back();
        const QByteArray found = TempFolder::read(path);
        if (found == settingsHolding(last + 1)) {
            ++newerThanAcknowledged;
            stored = last + 1;
        } else {
            ASSERT_EQ(found, settingsHolding(last))
                << "neither the acknowledged value " << last << " nor the next one, "
                << found.size() << " bytes";
            stored = last;
        }
    }
    // A save's temporary file that a kill left goes with the next save.
    SaveSetting(QStringLiteral("Tarvelle"), QStringLiteral("ApplicationSettings"),
                QStringLiteral("IndexCurrentTheme"), QString::number(stored + 1));
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath())
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("Tarvelle.ini")});
    EXPECT_EQ(TempFolder::read(path), settingsHolding(stored + 1));
    std::cout << newerThanAcknowledged << " of 200 kills came between a save and its "
              << "acknowledgement\n";
}

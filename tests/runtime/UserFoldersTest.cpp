#include "runtime/UserFolders.h"
#include "support/TempFolder.h"

#include <QDir>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Sets an environment variable while it lives, or removes it.
class Environment {
public:
    Environment(const char* name, const std::optional<QByteArray>& value)
        : name(name), previous(qgetenv(name)), wasSet(qEnvironmentVariableIsSet(name)) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~Environment() {
        if (wasSet)
            qputenv(name, previous);
        else
            qunsetenv(name);
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    const char* name;
    QByteArray previous;
    bool wasSet;
};

} // namespace

// The data folder the desktop names, read at each call; one that is not an
// absolute path is not followed, since it would depend on the current folder.
TEST(UserFolders, TheDataFolderIsTheDesktopsOrTheUsualOneBelowHome) {
    TempFolder folder;
    const Environment home("HOME", QFile::encodeName(folder.path()));
    const QString usual = QDir::homePath() + QStringLiteral("/.local/share");
    ASSERT_EQ(usual, folder.path() + QStringLiteral("/.local/share"));
    const struct {
        const char* name;
        std::optional<QByteArray> value;
        QString expected;
    } cases[] = {
        {"absolute", QByteArray("/srv/données"), QStringLiteral("/srv/données")},
        {"unset", std::nullopt, usual},
        {"empty", QByteArray(), usual},
        {"relative", QByteArray("donnees"), usual},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Environment data("XDG_DATA_HOME", c.value);
        EXPECT_EQ(vb::UserFolders::dataHome(), c.expected);
    }
}

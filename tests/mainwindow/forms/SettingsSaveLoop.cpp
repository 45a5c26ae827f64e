// Saves one setting over and over, from the value given on its command line
// upwards, and tells each value on its standard output once its save has
// returned: whoever kills it knows which saves were acknowledged.
#include "runtime/Error.h"
#include "settings/Settings.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    for (long long value = std::atoll(argv[1]);; ++value) {
        try {
            forms::SaveSetting(QStringLiteral("Tarvelle"), QStringLiteral("ApplicationSettings"),
                               QStringLiteral("IndexCurrentTheme"), QString::number(value));
        } catch (const vb::Error& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
        const std::string line = std::to_string(value) + '\n';
        if (::write(STDOUT_FILENO, line.data(), line.size()) != ssize_t(line.size()))
            return 1;
    }
}

// Opens the store of a program folder as the program does, knowing the next
// layout of the store, so that the opening brings it up; ends at once, as a
// kill would, at the chosen change to a file, or prints how many changes to
// files the opening and the closing made. With --shipped, the program knows
// only its own layouts, and brings an older store up to the newest of them.
//
//     storeupgrader [--shipped] FOLDER [POINT]

#include "FaultyVfs.h"
#include "NextStoreVersion.h"

#include "data/ado/Connection.h"
#include "runtime/App.h"
#include "runtime/Error.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    const bool shipped = argc > 1 && QByteArray(argv[1]) == "--shipped";
    if (shipped) {
        --argc;
        ++argv;
    }
    if (argc != 2 && argc != 3) {
        std::fputs("usage : storeupgrader [--shipped] DOSSIER [POINT]\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    vb::App::setPath(folder);
    std::unique_ptr<NextStoreVersion> next;
    if (!shipped)
        next = std::make_unique<NextStoreVersion>();
    FaultyVfs vfs;
    if (argc == 3)
        vfs.exitAt(std::atoi(argv[2]));
    else
        vfs.record();
    try {
        auto connection = std::make_unique<ado::Connection>();
        connection->setCursorLocation(ado::adUseClient);
        connection->Open(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + folder +
                         QStringLiteral("\\Memo.mdb;Persist Security Info=False"));
        connection.reset();
    } catch (const vb::Error& error) {
        std::fprintf(stderr, "%s : %s\n", error.source().toUtf8().constData(),
                     error.description().toUtf8().constData());
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(vfs.points().size()));
    return 0;
}

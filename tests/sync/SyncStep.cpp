// Opens the store of a program folder as the program does and takes one step
// of sharing through a folder, sending or applying; ends at once, as a kill
// would, at the chosen change to a file of the store, or prints how many
// changes to files of the store the step made.
//
//     syncstep FOLDER SHARED send|receive [POINT]

#include "FaultyVfs.h"

#include "data/ado/Connection.h"
#include "runtime/Error.h"
#include "support/StoreConnection.h"
#include "sync/SyncEngine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 4 && argc != 5) {
        std::fputs("usage : syncstep DOSSIER PARTAGE send|receive [POINT]\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString shared = QString::fromLocal8Bit(argv[2]);
    const bool sending = std::strcmp(argv[3], "send") == 0;
    FaultyVfs vfs;
    if (argc == 5)
        vfs.exitAt(std::atoi(argv[4]));
    else
        vfs.record();
    try {
        auto connection = StoreConnection::open(folder);
        SyncEngine::Options options;
        options.computerName = QStringLiteral("étape");
        options.clock = [] { return QDateTime(QDate(2026, 12, 3), QTime(9, 0), Qt::UTC); };
        {
            SyncEngine engine(connection, shared, options);
            if (sending)
                engine.send();
            else
                engine.receive();
            for (const QString& report : engine.takeReports())
                std::fprintf(stderr, "%s\n", report.toUtf8().constData());
        }
        connection->Close();
    } catch (const vb::Error& error) {
        std::fprintf(stderr, "%s : %s\n", error.source().toUtf8().constData(),
                     error.description().toUtf8().constData());
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(vfs.points().size()));
    return 0;
}

// One of several programs changing the registry at once, for the tests:
//   registry_worker INDEX WORKERS ROUNDS
// Each round registers this worker's class (three values, one change) and
// takes it away again (one change), and after each change reads the file
// back: the resident class is there, and every worker's class is there whole
// or not at all. The last round leaves the class registered. Exits 1 and says
// what it saw at the first fault.

#include "com/Registry.h"
#include "runtime/Error.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

QString serverKey(int worker) {
    return QStringLiteral("CLSID\\{%1-0000-0000-0000-000000000000}\\InprocServer32")
        .arg(worker, 8, 16, QLatin1Char('0'));
}

QString progIdKey(int worker) {
    return QStringLiteral("Travailleur.%1\\CLSID").arg(worker);
}

const QString residentKey =
    QStringLiteral("CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}\\InprocServer32");

void registerWorker(com::Registry& r, int worker) {
    r.setValue(serverKey(worker), {}, QStringLiteral("/opt/travailleur%1/lib.so").arg(worker));
    r.setValue(serverKey(worker), QStringLiteral("ThreadingModel"), QStringLiteral("Apartment"));
    r.setValue(progIdKey(worker), {}, QString::number(worker));
}

void unregisterWorker(com::Registry& r, int worker) {
    r.removeValue(serverKey(worker), {});
    r.removeValue(serverKey(worker), QStringLiteral("ThreadingModel"));
    r.removeValue(progIdKey(worker), {});
    r.removeKeyIfEmpty(serverKey(worker));
    r.removeKeyIfEmpty(progIdKey(worker));
}

// What is wrong with the registry as this worker sees it, or nothing.
QString fault(const com::Registry& r, int self, int workers, bool selfRegistered) {
    if (r.value(residentKey) != QStringLiteral("/opt/resident/libresident.so"))
        return QStringLiteral("la classe résidente a disparu");
    for (int worker = 0; worker < workers; ++worker) {
        const int present =
            int(r.value(serverKey(worker)).has_value()) +
            int(r.value(serverKey(worker), QStringLiteral("ThreadingModel")).has_value()) +
            int(r.value(progIdKey(worker)).has_value());
        if (present != 0 && present != 3)
            return QStringLiteral("la classe du travailleur %1 est à moitié là").arg(worker);
        if (worker == self && (present == 3) != selfRegistered)
            return selfRegistered ? QStringLiteral("sa propre inscription est perdue")
                                  : QStringLiteral("sa propre désinscription est perdue");
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4) {
        std::fputs("usage : registry_worker INDEX TRAVAILLEURS TOURS\n", stderr);
        return 2;
    }
    const int self = arguments[1].toInt();
    const int workers = arguments[2].toInt();
    const int rounds = arguments[3].toInt();
    try {
        for (int round = 0; round < rounds; ++round) {
            for (const bool registering : {true, false}) {
                if (!registering && round + 1 == rounds)
                    break;
                com::Registry::update([&](com::Registry& r) {
                    if (registering)
                        registerWorker(r, self);
                    else
                        unregisterWorker(r, self);
                });
                const QString seen = fault(com::Registry::read(), self, workers, registering);
                if (!seen.isEmpty()) {
                    std::fprintf(stderr, "travailleur %d, tour %d : %s\n", self, round,
                                 qUtf8Printable(seen));
                    return 1;
                }
            }
        }
    } catch (const vb::Error& error) {
        std::fprintf(stderr, "travailleur %d : %s\n", self, error.what());
        return 1;
    }
    return 0;
}

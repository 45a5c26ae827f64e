// Creates an empty memo store; never replaces an existing file.
#include "data/MemoStore.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QTextStream err(stderr);
    // The program's own name counts as one argument, so 2 means a single path. A leading dash is
    // refused, so a mistyped option never becomes a file name.
    if (arguments.size() != 2 || arguments.at(1).startsWith(QLatin1Char('-'))) {
        err << "usage : makestore CHEMIN\n";
        // Status 2 marks wrong usage, 1 a failed creation.
        return 2;
    }
    QString error;
    if (!MemoStore::createEmpty(arguments.at(1), &error)) {
        err << "makestore : " << error << '\n';
        return 1;
    }
    return 0;
}

// memofloor: the floor that memo is measured against, a minimal Qt Widgets and
// SQLite program doing the same job on the same store.
#include "FloorStore.h"
#include "FloorWindow.h"

#include <QApplication>
#include <cstdio>
#include <stdexcept>

namespace {

// Returns 2, which tells wrong arguments from the 1 of a store failure.
int usage() {
    std::fputs("usage : memofloor BASE POSITION_DU_THEME --titles|--all\n"
               "  --titles  lit identifiants et titres, le contenu d'un mémo à sa sélection\n"
               "  --all     lit toutes les colonnes des mémos du thème au départ\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    // The program's name counts as one of the four. QApplication has already taken out the options
    // it knows.
    if (arguments.size() != 4)
        return usage();
    bool number = false;
    const int themePosition = arguments.at(2).toInt(&number);
    // -1 starts with no theme selected. A position past the last theme is accepted here, and the
    // window then selects none.
    if (!number || themePosition < -1)
        return usage();
    FloorWindow::Reading reading;
    if (arguments.at(3) == QLatin1String("--titles"))
        reading = FloorWindow::Reading::Titles;
    else if (arguments.at(3) == QLatin1String("--all"))
        reading = FloorWindow::Reading::All;
    else
        return usage();

    try {
        // The window keeps a reference to the store, so the store is declared first and destroyed
        // last.
        FloorStore store(arguments.at(1));
        FloorWindow window(store, reading, themePosition);
        window.slideIn();
        return application.exec();
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "memofloor : %s\n", error.what());
        return 1;
    }
}

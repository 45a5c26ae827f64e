/*
 * Opens a connection to the X server when that platform is chosen, and records a failure for the
 * caller to act on.
 */
#include "app/DisplayProbe.h"

#include "forms/X11.h"

#include <QByteArray>
#include <cstdio>
#include <utility>

DisplayProbe::DisplayProbe() {
    if (!forms::X11::chosen())
        return;
    connection = forms::X11::connectDisplay();
    if (connection)
        return;
    answers = false;
    std::fprintf(stderr,
                 "memo : aucun serveur graphique ne répond sur l'affichage « %s » ; le "
                 "programme ne peut pas démarrer.\n",
                 qgetenv("DISPLAY").constData());
}

DisplayProbe::~DisplayProbe() {
    release();
}

void DisplayProbe::release() {
    // The member is cleared in the same step, so the destructor's call after an earlier release()
    // never passes the same connection twice.
    forms::X11::disconnect(std::exchange(connection, nullptr));
}

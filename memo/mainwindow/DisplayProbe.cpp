/*
 * Tries the X display before the toolkit does, so that a dead one ends the start with a message.
 * Nothing is tried when another platform is named.
 */
#include "mainwindow/DisplayProbe.h"

#include <QByteArray>
#include <cstdio>
#include <utility>
#include <xcb/xcb.h>

DisplayProbe::DisplayProbe() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return;
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) == 0)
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

// Emptying the pointer lets the destructor follow main's own call without disconnecting twice.
void DisplayProbe::release() {
    if (connection)
        xcb_disconnect(std::exchange(connection, nullptr));
}

/*
 * Reads the primary screen's geometry afresh at each call and turns logical pixels into twips, so
 * that a height of 1080 pixels gives 16200; the application object must exist by then.
 */
#include "forms/Screen.h"

#include "forms/Twips.h"

#include <QGuiApplication>
#include <QScreen>

namespace forms {

float Screen::Width() {
    return Twips::fromPixels(QGuiApplication::primaryScreen()->geometry().width());
}

float Screen::Height() {
    return Twips::fromPixels(QGuiApplication::primaryScreen()->geometry().height());
}

float Screen::AvailableTop() {
    return Twips::fromPixels(QGuiApplication::primaryScreen()->availableGeometry().top());
}

float Screen::AvailableHeight() {
    return Twips::fromPixels(QGuiApplication::primaryScreen()->availableGeometry().height());
}

} // namespace forms

/*
 * Holds one process-wide flag, false until setGone() changes it.
 */
#include "forms/WindowSystem.h"

namespace forms {

namespace {

bool gone = false;

} // namespace

bool WindowSystem::Gone() {
    return gone;
}

void WindowSystem::setGone(bool value) {
    gone = value;
}

} // namespace forms

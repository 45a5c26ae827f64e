#pragma once

namespace forms {

// The primary screen's size in twips.
class Screen {
public:
    static float Width();
    static float Height();
    // The part of the screen that windows may cover, without the desktop's
    // panels: its top edge and its height.
    static float AvailableTop();
    static float AvailableHeight();
};

} // namespace forms

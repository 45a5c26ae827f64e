#pragma once

namespace forms {

// The primary screen's size in twips.
class Screen {
public:
    static float Width();
    static float Height();
};

} // namespace forms

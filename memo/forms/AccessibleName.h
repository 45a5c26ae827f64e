#pragma once

class QString;
class QWidget;

namespace forms {

// The name a screen reader reads for a control that shows no text of its own
// (a list, a text box): the caption of the label or frame that stands for it.
class AccessibleName {
public:
    static void set(QWidget* control, const QString& name);
};

} // namespace forms

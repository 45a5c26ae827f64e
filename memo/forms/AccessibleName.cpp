#include "forms/AccessibleName.h"

#include "forms/TextBox.h"

namespace forms {

void AccessibleName::set(QWidget* control, const QString& name) {
    // A text box's editor is what a screen reader meets, not its frame.
    if (auto* box = qobject_cast<TextBox*>(control))
        box->setAccessibleName(name);
    else
        control->setAccessibleName(name);
}

} // namespace forms

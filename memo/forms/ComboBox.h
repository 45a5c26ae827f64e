#pragma once

#include "forms/ListControl.h"

#include <QComboBox>

namespace forms {

// A drop-down list (no free text). Adding entries leaves the position as it
// was; Click is raised when the program sets ListIndex to an entry and when the
// user picks one.
class ComboBox : public QComboBox, public ListControl {
    Q_OBJECT
public:
    explicit ComboBox(QWidget* parent = nullptr);

    void AddItem(const QString& item) override;
    int ListIndex() const override { return currentIndex(); }
    QString List(int index) const override;
    int ListCount() const override { return count(); }
    void Clear() override;
    using ListControl::setItemData;

    bool Enabled() const { return isEnabled(); }

protected:
    qint32 itemDataAt(int index) const override;
    void setItemDataAt(int index, qint32 value) override;
    void select(int index) override;
};

} // namespace forms

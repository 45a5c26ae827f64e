#pragma once

#include "forms/DataBinding.h"

#include <QLabel>

namespace forms {

// A label: a caption that wraps at the label's width, aligned left, right or
// centred, optionally bound to a field.
class Label : public QLabel {
    Q_OBJECT
public:
    enum AlignmentConstant { vbLeftJustify = 0, vbRightJustify = 1, vbCenter = 2 };

    explicit Label(QWidget* parent = nullptr);

    QString Caption() const { return text(); }
    void setCaption(const QString& caption) { setText(caption); }
    int Alignment() const { return alignmentValue; }
    void setAlignment(int value);
    QString ToolTipText() const { return toolTip(); }
    void setToolTipText(const QString& text) { setToolTip(text); }
    void setBackColor(quint32 color);
    void setForeColor(quint32 color);
    // The control this label stands for, which shows no text of its own: a
    // screen reader calls it by the label's caption.
    void nameControl(QWidget* control) const;

    template <class Recordset> void setDataSource(const std::shared_ptr<Recordset>& recordset) {
        binding->setDataSource(recordset);
    }
    std::shared_ptr<QObject> DataSource() const { return binding->DataSource(); }
    void setDataField(const QString& field) { binding->setDataField(field); }
    QString DataField() const { return binding->DataField(); }

private:
    DataBinding* binding;
    int alignmentValue = vbLeftJustify;
};

} // namespace forms

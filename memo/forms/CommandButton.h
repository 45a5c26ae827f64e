#pragma once

#include "forms/Event.h"

#include <QToolButton>

namespace forms {

// A command button. In the graphical style its picture stands above its
// caption. A form runs its default button on Enter and its cancel button on
// Escape (see Form).
class CommandButton : public QToolButton {
    Q_OBJECT
public:
    enum StyleConstant { vbButtonStandard = 0, vbButtonGraphical = 1 };

    explicit CommandButton(QWidget* parent = nullptr);

    QString Caption() const { return text(); }
    void setCaption(const QString& caption) { setText(caption); }
    int Style() const { return style; }
    void setStyle(int value);
    void setPicture(const QPixmap& picture);
    bool Enabled() const { return isEnabled(); }
    bool Default() const { return isDefault; }
    void setDefault(bool value) { isDefault = value; }
    bool Cancel() const { return isCancel; }
    void setCancel(bool value) { isCancel = value; }
    QString Tag() const { return tag; }
    // The program never reads its tag; a screen reader tells it as what the
    // button does.
    void setTag(const QString& value);
    void setBackColor(quint32 color);

    Event Click;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int style = vbButtonStandard;
    bool isDefault = false;
    bool isCancel = false;
    QString tag;
};

} // namespace forms

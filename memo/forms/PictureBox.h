#pragma once

#include <QLabel>

namespace forms {

// A picture box showing its picture at the top left, at the picture's size.
class PictureBox : public QLabel {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);

    void setPicture(const QPixmap& picture) { setPixmap(picture); }
    int BorderStyle() const { return borderStyle; }
    void setBorderStyle(int value);
    void setBackColor(quint32 color);

private:
    int borderStyle = 1;
};

} // namespace forms

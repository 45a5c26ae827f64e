#pragma once

#include <QGroupBox>

namespace forms {

// A frame: a captioned border; controls inside it are placed relative to its
// top left corner.
class Frame : public QGroupBox {
    Q_OBJECT
public:
    explicit Frame(QWidget* parent = nullptr);

    QString Caption() const { return title(); }
    void setCaption(const QString& caption) { setTitle(caption); }
    void setBackColor(quint32 color);
    void setForeColor(quint32 color);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace forms

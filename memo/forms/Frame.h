#pragma once

#include <QGroupBox>

namespace forms {

// A frame: a captioned border; controls inside it are placed relative to its
// top left corner. Its caption is what a screen reader calls the lists and
// text boxes inside it that have no name of their own.
class Frame : public QGroupBox {
    Q_OBJECT
public:
    explicit Frame(QWidget* parent = nullptr);

    QString Caption() const { return title(); }
    void setCaption(const QString& caption);
    void setBackColor(quint32 color);
    void setForeColor(quint32 color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void nameControl(QObject* child, const QString& previous);
};

} // namespace forms

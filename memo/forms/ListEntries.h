#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QStringList>

namespace forms {

// The entries of a list box: texts with their 32-bit item data. Entries added
// one after another reach the view in one insertion, when the program next
// looks at the view's rows or goes back to the event loop, so that filling a
// list of thousands of entries costs little more than storing their texts.
class ListEntries : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ListEntries(QObject* parent = nullptr);

    void append(const QString& text);
    void clear();
    qsizetype size() const { return texts.size(); }
    const QString& text(qsizetype index) const { return texts.at(index); }
    qint32 itemData(qsizetype index) const { return values.at(index); }
    void setItemData(qsizetype index, qint32 value) { values[index] = value; }
    // Tells the views of the entries added since they last heard.
    void publish();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QStringList texts;
    QList<qint32> values;
    qsizetype published = 0;
    bool publishing = false;
};

} // namespace forms

/*
 * Keeps texts and values in step, index by index, and tells the views of new entries in batches.
 * Rows below published are known to the views; append() queues a single publish() for the whole
 * run of additions.
 */
#include "forms/ListEntries.h"

namespace forms {

ListEntries::ListEntries(QObject* parent) : QAbstractListModel(parent) {}

void ListEntries::append(const QString& text) {
    texts.append(text);
    values.append(0);
    if (!publishing) {
        publishing = true;
        QMetaObject::invokeMethod(this, &ListEntries::publish, Qt::QueuedConnection);
    }
}

void ListEntries::clear() {
    beginResetModel();
    texts.clear();
    values.clear();
    published = 0;
    endResetModel();
}

void ListEntries::publish() {
    publishing = false;
    // The queued call finds nothing to do when a direct call or clear() came before it.
    if (published >= texts.size())
        return;
    beginInsertRows(QModelIndex(), static_cast<int>(published), static_cast<int>(texts.size() - 1));
    published = texts.size();
    endInsertRows();
}

int ListEntries::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(published);
}

QVariant ListEntries::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= published)
        return QVariant();
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return texts.at(index.row());
    return QVariant();
}

} // namespace forms

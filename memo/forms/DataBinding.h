#pragma once

#include "runtime/Variant.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace forms {

// One-way binding of a control to a field of a recordset's current record: the
// control shows the field's value when the source or the field is set, and
// the record the recordset rests on once its moves have ended (when the
// program goes back to the event loop): a walk over many records shows only
// where it stops. Dates show as dd/MM/yyyy HH:mm:ss; Null, or no current
// record (EOF or BOF), shows as the empty text.
//
// The recordset is any QObject class with Eof(), Bof(), Fields().Item(name)
// .Value() and a moveComplete() signal.
class DataBinding : public QObject {
    Q_OBJECT
public:
    using Display = std::function<void(const QString& text)>;

    DataBinding(Display display, QObject* parent);

    template <class Recordset> void setDataSource(const std::shared_ptr<Recordset>& recordset) {
        disconnect(moveConnection);
        moveConnection = QMetaObject::Connection();
        source = recordset;
        Recordset* records = recordset.get();
        if (records) {
            read = [records](const QString& field) -> std::optional<vb::Variant> {
                if (records->Eof() || records->Bof())
                    return std::nullopt;
                return records->Fields().Item(field).Value();
            };
            // Followed again after each refresh: the moves of a walk in between
            // reach nobody.
            follow = [this, records] {
                return connect(records, &Recordset::moveComplete, this,
                               &DataBinding::refreshAfterMove);
            };
        } else {
            read = nullptr;
            follow = nullptr;
        }
        refresh();
    }
    std::shared_ptr<QObject> DataSource() const { return source; }

    void setDataField(const QString& field);
    QString DataField() const { return field; }

    // Shows the field's current value. Errors (an unknown field, a closed
    // recordset, a handler of the control's Change) go to the caller.
    void refresh();

    static QString textOf(const vb::Variant& value);

private:
    void refreshAfterMove();
    void refreshWhenMovesEnd();

    Display display;
    std::shared_ptr<QObject> source;
    std::function<std::optional<vb::Variant>(const QString&)> read;
    std::function<QMetaObject::Connection()> follow;
    QMetaObject::Connection moveConnection;
    QString field;
    bool movedSinceRefresh = false;
};

} // namespace forms

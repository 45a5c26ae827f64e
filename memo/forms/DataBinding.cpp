/*
 * Shows one field of the current record as text, at once when asked and later when the recordset
 * moves. The first move cuts the connection and queues one refresh, which connects again: a walk
 * of 1000 moves without a return to the event loop displays once.
 */
#include "forms/DataBinding.h"

#include "forms/Event.h"
#include "runtime/App.h"
#include "runtime/Conversions.h"
#include "runtime/Error.h"

namespace forms {

DataBinding::DataBinding(Display display, QObject* parent)
    : QObject(parent), display(std::move(display)) {}

void DataBinding::setDataField(const QString& name) {
    field = name;
    refresh();
}

void DataBinding::refresh() {
    movedSinceRefresh = false;
    // Connected before the field is read, so that a read that throws still leaves later moves
    // followed. The test prevents a second connection.
    if (follow && !moveConnection)
        moveConnection = follow();
    // Without a source or a field name the control keeps the text it last showed.
    if (!read || field.isEmpty())
        return;
    const std::optional<vb::Variant> value = read(field);
    display(value ? textOf(*value) : QString());
}

QString DataBinding::textOf(const vb::Variant& value) {
    switch (value.type()) {
    case vb::VarType::Empty:
    case vb::VarType::Null:
        return {};
    case vb::VarType::Date:
        return vb::formatDate(value.asDate());
    default:
        return vb::CStr(value);
    }
}

void DataBinding::refreshAfterMove() {
    disconnect(moveConnection);
    moveConnection = QMetaObject::Connection();
    movedSinceRefresh = true;
    QMetaObject::invokeMethod(this, &DataBinding::refreshWhenMovesEnd, Qt::QueuedConnection);
}

void DataBinding::refreshWhenMovesEnd() {
    // Shown already since the last move, by setting the source or the field.
    if (!movedSinceRefresh)
        return;
    // Called from the event loop: nobody above can take an error.
    try {
        refresh();
    } catch (const vb::Error& error) {
        Event::reportUnhandled(error.source(), error.description());
    } catch (const std::exception& error) {
        Event::reportUnhandled(vb::App::EXEName(), QString::fromLocal8Bit(error.what()));
    }
}

} // namespace forms

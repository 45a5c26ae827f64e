#pragma once

#include "runtime/Variant.h"

#include <QString>

namespace ado {

class Recordset;

// A field of its recordset's current record: reading its value reads the record
// the recordset stands on at that moment. Valid while its recordset lives.
class Field {
public:
    Field(const Recordset* recordset, qint32 index) : recordset(recordset), index(index) {}

    QString Name() const;
    // Raises 3021 when the recordset stands on no record, 3704 when it is closed.
    vb::Variant Value() const;

private:
    const Recordset* recordset;
    qint32 index;
};

} // namespace ado

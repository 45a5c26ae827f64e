#pragma once

#include "data/ado/Field.h"

#include <QString>

namespace ado {

class Recordset;

// The fields of a recordset, by position (from 0) or by name.
class Fields {
public:
    explicit Fields(const Recordset* recordset) : recordset(recordset) {}

    qint32 Count() const;
    // Both raise 3265 when there is no such field.
    Field Item(qint32 index) const;
    Field Item(const QString& name) const; // names compared without regard to case

private:
    const Recordset* recordset;
};

} // namespace ado

#pragma once

#include <QByteArray>

namespace ado {

// Where the provider keeps, away from the store's folder, the signature of a
// store's file as a connection closed it cleanly: the application decides
// where. What it gives back is never trusted beyond its signature.
class CloseRecord {
public:
    virtual ~CloseRecord() = default;
    // The text kept; empty when there is none or it cannot be read.
    virtual QByteArray read() = 0;
    // Takes the text kept away; nothing when there is none.
    virtual void remove() = 0;
    // Keeps `text` in place of the one kept, whole or not at all; false when
    // it could not.
    virtual bool write(const QByteArray& text) = 0;
};

} // namespace ado

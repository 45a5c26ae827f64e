#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace com {

// Reads one named section out of an ELF file (32 or 64 bits, either byte
// order) from its section headers, without loading the file as a library.
class ElfSection {
public:
    // The section's bytes; nothing when the file is not ELF, is damaged or has
    // no such section. `error` receives why, in French.
    static std::optional<QByteArray> read(const QString& path, const QByteArray& name,
                                          QString* error = nullptr);
};

} // namespace com

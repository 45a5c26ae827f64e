#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

class QFile;

namespace com {

// A library file read as ELF (32 or 64 bits, either byte order), without
// loading it: its sections by name, and whether the system's loader can map it
// without reading past its end. Failures say why in French.
class ElfFile {
public:
    // Nothing when the file cannot be read or is no ELF file.
    static std::optional<ElfFile> open(const QString& path, QString* error = nullptr);

    // The bytes of one section, from the section headers; nothing when the
    // file is damaged or has no such section.
    std::optional<QByteArray> section(const QByteArray& name, QString* error = nullptr) const;
    static std::optional<QByteArray> readSection(const QString& path, const QByteArray& name,
                                                 QString* error = nullptr);

    // True for a shared library whose headers are whole and whose every
    // segment and section lies inside the file, so that mapping it never
    // touches a page past its end: a file cut short or damaged is refused
    // before it is ever mapped.
    bool isLoadable(QString* error = nullptr) const;
    static bool isLoadable(const QString& path, QString* error = nullptr);

private:
    ElfFile(const QString& path, QByteArray bytes, std::shared_ptr<QFile> mapped);

    bool fits(quint64 offset, quint64 size) const;
    quint64 get(quint64 offset, int width) const;
    // A field of a header at `base`, by its offset in the 32- and 64-bit forms.
    quint64 fieldAt(quint64 base, size_t offset32, size_t offset64, int width) const;
    quint64 header(size_t offset32, size_t offset64, int width) const;
    bool fail(QString* error, const QString& why) const;

    QString path;
    // The file's bytes, mapped rather than read: only the pages of its
    // headers and of the sections asked for are ever touched.
    std::shared_ptr<QFile> mapped;
    QByteArray bytes;
    bool wide = false;
    bool bigEndian = false;
};

} // namespace com

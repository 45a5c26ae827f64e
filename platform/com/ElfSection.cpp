/*
 * Finds one section of an ELF file by name and returns its bytes. The whole file is read into
 * memory; the path then goes from the file header to the section header table, on to the table of
 * section names, and last to the section whose name matches. Each range is checked with
 * Reader::fits before Reader::get or mid() reads it, because get checks nothing itself. A failure
 * at any step ends the search with an empty result and a message.
 */
#include "com/ElfSection.h"

#include <QFile>
#include <QtEndian>
#include <elf.h>

namespace com {

namespace {

// One section header, whatever the file's class.
struct Header {
    // An offset into the table of section names, not an index or the name itself.
    quint32 name = 0;
    quint32 type = 0;
    quint64 offset = 0;
    quint64 size = 0;
};

class Reader {
public:
    Reader(const QByteArray& bytes, bool bigEndian) : data(bytes), big(bigEndian) {}

    // Compares by subtraction, since the sum of a huge offset and size could wrap round. With 100
    // bytes, offset 90 and size 20, the 20 exceeds the 10 bytes left and the answer is false.
    bool fits(quint64 offset, quint64 size) const {
        return offset <= quint64(data.size()) && size <= quint64(data.size()) - offset;
    }
    // The caller must have checked the range with fits(). A width other than 2 or 4 reads 8 bytes.
    quint64 get(quint64 offset, int width) const {
        const auto* p = reinterpret_cast<const uchar*>(data.constData()) + offset;
        switch (width) {
        case 2:
            return big ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
        case 4:
            return big ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
        default:
            return big ? qFromBigEndian<quint64>(p) : qFromLittleEndian<quint64>(p);
        }
    }

    // Held by reference: the array must outlive the reader.
    const QByteArray& data;
    bool big;
};

void fail(QString* error, const QString& text) {
    if (error)
        *error = text;
}

} // namespace

std::optional<QByteArray> ElfSection::read(const QString& path, const QByteArray& name,
                                           QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error,
             QStringLiteral("impossible d'ouvrir « %1 » : %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() < EI_NIDENT || !bytes.startsWith(QByteArray(ELFMAG, SELFMAG))) {
        fail(error, QStringLiteral("« %1 » n'est pas une bibliothèque ELF").arg(path));
        return std::nullopt;
    }
    const bool wide = bytes[EI_CLASS] == ELFCLASS64;
    if (!wide && bytes[EI_CLASS] != ELFCLASS32) {
        fail(error, QStringLiteral("« %1 » : classe ELF inconnue").arg(path));
        return std::nullopt;
    }
    const Reader r(bytes, bytes[EI_DATA] == ELFDATA2MSB);
    // Offsets and sizes take 8 bytes in the 64-bit form and 4 in the 32-bit one; the entry size,
    // count and index read below take 2 in both.
    const int word = wide ? 8 : 4;
    // File header: where the section headers are, their size and count, and
    // which of them holds the section names.
    const quint64 headerSize = wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    if (!r.fits(0, headerSize)) {
        fail(error, QStringLiteral("« %1 » : en-tête ELF tronqué").arg(path));
        return std::nullopt;
    }
    const quint64 tableOffset =
        r.get(wide ? offsetof(Elf64_Ehdr, e_shoff) : offsetof(Elf32_Ehdr, e_shoff), word);
    const quint64 entrySize =
        r.get(wide ? offsetof(Elf64_Ehdr, e_shentsize) : offsetof(Elf32_Ehdr, e_shentsize), 2);
    const quint64 count =
        r.get(wide ? offsetof(Elf64_Ehdr, e_shnum) : offsetof(Elf32_Ehdr, e_shnum), 2);
    const quint64 namesIndex =
        r.get(wide ? offsetof(Elf64_Ehdr, e_shstrndx) : offsetof(Elf32_Ehdr, e_shstrndx), 2);
    const quint64 minimumEntry = wide ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    // Entries may be larger than the structure known here, so the table is walked by entrySize.
    // Both factors come from 16-bit fields, so their product cannot overflow. Once this check
    // passes, header() may be called for an index below count.
    if (count == 0 || entrySize < minimumEntry || namesIndex >= count ||
        !r.fits(tableOffset, entrySize * count)) {
        fail(error, QStringLiteral("« %1 » : table des sections illisible").arg(path));
        return std::nullopt;
    }
    auto header = [&](quint64 index) {
        const quint64 at = tableOffset + index * entrySize;
        Header h;
        h.name = quint32(
            r.get(at + (wide ? offsetof(Elf64_Shdr, sh_name) : offsetof(Elf32_Shdr, sh_name)), 4));
        h.type = quint32(
            r.get(at + (wide ? offsetof(Elf64_Shdr, sh_type) : offsetof(Elf32_Shdr, sh_type)), 4));
        h.offset = r.get(
            at + (wide ? offsetof(Elf64_Shdr, sh_offset) : offsetof(Elf32_Shdr, sh_offset)), word);
        h.size = r.get(at + (wide ? offsetof(Elf64_Shdr, sh_size) : offsetof(Elf32_Shdr, sh_size)),
                       word);
        return h;
    };
    const Header names = header(namesIndex);
    if (!r.fits(names.offset, names.size)) {
        fail(error, QStringLiteral("« %1 » : noms des sections illisibles").arg(path));
        return std::nullopt;
    }
    const QByteArray nameTable = bytes.mid(qsizetype(names.offset), qsizetype(names.size));
    for (quint64 i = 0; i < count; ++i) {
        const Header h = header(i);
        if (h.name >= quint64(nameTable.size()))
            continue;
        // If the table holds a zero byte, .text, a zero byte, .data and a zero byte, offset 7
        // finds its end at 12 and gives .data. A name without a closing zero is skipped.
        const qsizetype end = nameTable.indexOf('\0', h.name);
        if (end < 0 || nameTable.mid(h.name, end - h.name) != name)
            continue;
        // A NOBITS section, such as .bss, has a size but no bytes in the file. The first section
        // with the right name settles the result, even when it is unreadable.
        if (h.type == SHT_NOBITS || !r.fits(h.offset, h.size)) {
            fail(error, QStringLiteral("« %1 » : section %2 illisible")
                            .arg(path, QString::fromLatin1(name)));
            return std::nullopt;
        }
        return bytes.mid(qsizetype(h.offset), qsizetype(h.size));
    }
    fail(error, QStringLiteral("« %1 » ne contient pas de section %2")
                    .arg(path, QString::fromLatin1(name)));
    return std::nullopt;
}

} // namespace com

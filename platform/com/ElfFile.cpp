/*
 * Reads 32- and 64-bit ELF files of either byte order, to copy out a named section or to judge
 * whether a library is whole enough to be loaded. Opening maps the file, or reads it when it
 * cannot be mapped, and makes sure the file header is complete. After that, tables and sections
 * are tested with fits() before they are read, because get() tests nothing itself. Failures come
 * back as false or an empty optional, with a French reason if the caller gave a place for it.
 */
#include "com/ElfFile.h"

#include "runtime/Error.h"

#include <QFile>
#include <QtEndian>
#include <cerrno>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A field's offsets in the 32- and 64-bit forms of a header.
#define ELF_FIELD(header, member) offsetof(Elf32_##header, member), offsetof(Elf64_##header, member)

namespace com {

namespace {

// One section header, whatever the file's class.
struct Section {
    // An offset into the section that holds the names, not the name itself.
    quint32 name = 0;
    quint32 type = 0;
    quint64 offset = 0;
    quint64 size = 0;
};

} // namespace

// Needs bytes that hold the whole ELF identification, which open() has tested. A data encoding
// other than ELFDATA2MSB is taken as little-endian.
ElfFile::ElfFile(const QString& filePath, QByteArray fileBytes, std::shared_ptr<QFile> mappedFile)
    : path(filePath), mapped(std::move(mappedFile)), bytes(std::move(fileBytes)) {
    wide = bytes.at(EI_CLASS) == ELFCLASS64;
    bigEndian = bytes.at(EI_DATA) == ELFDATA2MSB;
}

std::optional<ElfFile> ElfFile::open(const QString& path, QString* error) {
    // Without blocking, and only a regular file: a pipe would hold the
    // program, and a device such as /dev/zero would be read without end.
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        if (error)
            *error = QStringLiteral("impossible d'ouvrir « %1 » (%2)")
                         .arg(path, vb::systemErrorText(errno));
        return std::nullopt;
    }
    struct stat status {};
    const int statResult = ::fstat(descriptor, &status);
    // Saved at once, since the close below may change errno before the message is made.
    const int statError = errno;
    if (statResult != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        if (error)
            *error = statResult != 0 ? QStringLiteral("impossible de lire « %1 » (%2)")
                                           .arg(path, vb::systemErrorText(statError))
                     : S_ISDIR(status.st_mode)
                         ? QStringLiteral("« %1 » : c'est un dossier et non un fichier").arg(path)
                         : QStringLiteral("« %1 » : ce n'est pas un fichier ordinaire").arg(path);
        return std::nullopt;
    }
    // The ElfFile keeps this file object in `mapped`: destroying it would unmap the view that
    // `bytes` points into.
    auto file = std::make_shared<QFile>();
    if (!file->open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // A descriptor the file did not take is not closed with it.
        ::close(descriptor);
        if (error)
            *error =
                QStringLiteral("impossible d'ouvrir « %1 » (%2)").arg(path, file->errorString());
        return std::nullopt;
    }
    QByteArray bytes;
    // An empty file cannot be mapped, so it takes the reading path, as does one whose mapping
    // fails.
    uchar* view = file->size() > 0 ? file->map(0, file->size()) : nullptr;
    if (view) {
        // Read through const access only: a write would copy the whole file.
        bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(view), file->size());
    } else {
        // These bytes belong to the array itself, so the file can be closed now.
        bytes = file->readAll();
        file.reset();
    }
    // The size is tested first, so the identification bytes read below and in the constructor are
    // there.
    if (bytes.size() < EI_NIDENT || !bytes.startsWith(QByteArray(ELFMAG, SELFMAG))) {
        if (error)
            *error = QStringLiteral("« %1 » n'est pas une bibliothèque ELF").arg(path);
        return std::nullopt;
    }
    if (bytes.at(EI_CLASS) != ELFCLASS64 && bytes.at(EI_CLASS) != ELFCLASS32) {
        if (error)
            *error = QStringLiteral("« %1 » : classe ELF inconnue").arg(path);
        return std::nullopt;
    }
    ElfFile elf(path, std::move(bytes), std::move(file));
    // The size needed depends on the class the constructor has just read: 64 bytes for a 64-bit
    // header, 52 for a 32-bit one. header() relies on this test.
    if (!elf.fits(0, elf.wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr))) {
        elf.fail(error, QStringLiteral("en-tête ELF tronqué"));
        return std::nullopt;
    }
    return elf;
}

// Subtracts where a sum could wrap round. In a file of 100 bytes, offset 90 with size 20 fails
// because 20 is more than the 10 left, and a size near the 64-bit limit fails the same way. An
// empty range at the very end fits.
bool ElfFile::fits(quint64 offset, quint64 size) const {
    return offset <= quint64(bytes.size()) && size <= quint64(bytes.size()) - offset;
}

// The caller must have tested the range with fits(). A width other than 2 or 4 reads 8 bytes. The
// Qt readers accept an unaligned address, which a damaged file may well give.
quint64 ElfFile::get(quint64 offset, int width) const {
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + offset;
    switch (width) {
    case 2:
        return bigEndian ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
    case 4:
        return bigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
    default:
        return bigEndian ? qFromBigEndian<quint64>(p) : qFromLittleEndian<quint64>(p);
    }
}

// ELF_FIELD supplies both offsets, and the file's class picks one. Fields whose width also differs
// between classes are read with `word`, 8 or 4 bytes.
quint64 ElfFile::fieldAt(quint64 base, size_t offset32, size_t offset64, int width) const {
    return get(base + (wide ? offset64 : offset32), width);
}

quint64 ElfFile::header(size_t offset32, size_t offset64, int width) const {
    return fieldAt(0, offset32, offset64, width);
}

// The result is false in all cases, so that a check can report and return in one statement.
bool ElfFile::fail(QString* error, const QString& why) const {
    if (error)
        *error = QStringLiteral("« %1 » : %2").arg(path, why);
    return false;
}

std::optional<QByteArray> ElfFile::section(const QByteArray& name, QString* error) const {
    const int word = wide ? 8 : 4;
    // Where the section headers are, their size and count, and which of them
    // holds the section names.
    const quint64 tableOffset = header(ELF_FIELD(Ehdr, e_shoff), word);
    const quint64 entrySize = header(ELF_FIELD(Ehdr, e_shentsize), 2);
    const quint64 count = header(ELF_FIELD(Ehdr, e_shnum), 2);
    const quint64 namesIndex = header(ELF_FIELD(Ehdr, e_shstrndx), 2);
    const quint64 minimumEntry = wide ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    // Entries larger than the known header are accepted, with their size as the step. Size and
    // count are 16-bit fields, so their product is at most 65535 * 65535 and cannot overflow 64
    // bits.
    if (count == 0 || entrySize < minimumEntry || namesIndex >= count ||
        !fits(tableOffset, entrySize * count)) {
        fail(error, QStringLiteral("table des sections illisible"));
        return std::nullopt;
    }
    // Valid for an index below `count`, because the whole table was tested above. What the entry
    // points to is still untested.
    auto at = [&](quint64 index) {
        const quint64 base = tableOffset + index * entrySize;
        Section s;
        s.name = quint32(fieldAt(base, ELF_FIELD(Shdr, sh_name), 4));
        s.type = quint32(fieldAt(base, ELF_FIELD(Shdr, sh_type), 4));
        s.offset = fieldAt(base, ELF_FIELD(Shdr, sh_offset), word);
        s.size = fieldAt(base, ELF_FIELD(Shdr, sh_size), word);
        return s;
    };
    const Section names = at(namesIndex);
    if (!fits(names.offset, names.size)) {
        fail(error, QStringLiteral("noms des sections illisibles"));
        return std::nullopt;
    }
    const QByteArray nameTable(bytes.constData() + names.offset, qsizetype(names.size));
    for (quint64 i = 0; i < count; ++i) {
        const Section s = at(i);
        // A name offset outside the table spoils that one section, not the search.
        if (s.name >= quint64(nameTable.size()))
            continue;
        // The name must end inside the table. With a table of NUL, ".text", NUL and a name offset
        // of 1, the end is found at 6 and the 5 bytes between are compared.
        const qsizetype end = nameTable.indexOf('\0', s.name);
        if (end < 0 || nameTable.mid(s.name, end - s.name) != name)
            continue;
        // A NOBITS section takes no bytes in the file, so there is nothing to return. The first
        // section of that name decides: a later one is not tried.
        if (s.type == SHT_NOBITS || !fits(s.offset, s.size)) {
            fail(error, QStringLiteral("section %1 illisible").arg(QString::fromLatin1(name)));
            return std::nullopt;
        }
        // A copy: the section outlives the mapping.
        return QByteArray(bytes.constData() + s.offset, qsizetype(s.size));
    }
    if (error)
        *error = QStringLiteral("« %1 » ne contient pas de section %2")
                     .arg(path, QString::fromLatin1(name));
    return std::nullopt;
}

std::optional<QByteArray> ElfFile::readSection(const QString& path, const QByteArray& name,
                                               QString* error) {
    const std::optional<ElfFile> elf = open(path, error);
    return elf ? elf->section(name, error) : std::nullopt;
}

bool ElfFile::isLoadable(QString* error) const {
    const QString damaged = QStringLiteral("fichier tronqué ou endommagé, ");
    const int word = wide ? 8 : 4;
    if (header(ELF_FIELD(Ehdr, e_type), 2) != ET_DYN)
        return fail(error, QStringLiteral("ce n'est pas une bibliothèque partagée"));
    // The size must match exactly, as must the entry sizes of both tables below; section() is
    // content with a minimum.
    if (header(ELF_FIELD(Ehdr, e_ehsize), 2) != (wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr)))
        return fail(error, damaged + QStringLiteral("taille d'en-tête incorrecte"));

    // The loader maps every loadable segment from the file and reads the
    // others through those mappings: a byte of them past the end of the file
    // would be a page that does not exist.
    const quint64 segmentTable = header(ELF_FIELD(Ehdr, e_phoff), word);
    const quint64 segmentEntry = header(ELF_FIELD(Ehdr, e_phentsize), 2);
    const quint64 segments = header(ELF_FIELD(Ehdr, e_phnum), 2);
    // PN_XNUM means that the real count is kept elsewhere because it does not fit the field; such
    // a file is refused.
    if (segmentEntry != (wide ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr)) || segments == 0 ||
        segments == PN_XNUM || !fits(segmentTable, segmentEntry * segments))
        return fail(error, damaged + QStringLiteral("table des segments illisible"));
    int loadable = 0;
    for (quint64 i = 0; i < segments; ++i) {
        const quint64 base = segmentTable + i * segmentEntry;
        const quint64 type = fieldAt(base, ELF_FIELD(Phdr, p_type), 4);
        const quint64 offset = fieldAt(base, ELF_FIELD(Phdr, p_offset), word);
        const quint64 fileSize = fieldAt(base, ELF_FIELD(Phdr, p_filesz), word);
        const quint64 memorySize = fieldAt(base, ELF_FIELD(Phdr, p_memsz), word);
        // Tested for segments of every type. One with no bytes in the file may carry any offset.
        if (fileSize > 0 && !fits(offset, fileSize))
            return fail(error,
                        damaged + QStringLiteral("le segment %1 dépasse la fin du fichier").arg(i));
        // A segment may be larger in memory than in the file, the rest being filled with zeros, as
        // for uninitialised data; the reverse makes no sense.
        if (type == PT_LOAD) {
            if (fileSize > memorySize)
                return fail(error,
                            damaged + QStringLiteral("le segment %1 est plus grand dans le fichier "
                                                     "qu'en mémoire")
                                          .arg(i));
            ++loadable;
        }
    }
    if (loadable == 0)
        return fail(error, damaged + QStringLiteral("aucun segment chargeable"));

    // The section table comes last in a library: a file cut anywhere loses
    // it, even where the segments are whole.
    const quint64 sectionTable = header(ELF_FIELD(Ehdr, e_shoff), word);
    const quint64 sectionEntry = header(ELF_FIELD(Ehdr, e_shentsize), 2);
    const quint64 sections = header(ELF_FIELD(Ehdr, e_shnum), 2);
    // A library stripped of its section table still loads. Both fields must be zero: an offset
    // without a count, or the reverse, is refused below.
    if (sectionTable == 0 && sections == 0)
        return true;
    if (sectionEntry != (wide ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr)) || sections == 0 ||
        !fits(sectionTable, sectionEntry * sections))
        return fail(error, damaged + QStringLiteral("table des sections illisible"));
    for (quint64 i = 0; i < sections; ++i) {
        const quint64 base = sectionTable + i * sectionEntry;
        const quint64 type = fieldAt(base, ELF_FIELD(Shdr, sh_type), 4);
        const quint64 offset = fieldAt(base, ELF_FIELD(Shdr, sh_offset), word);
        const quint64 size = fieldAt(base, ELF_FIELD(Shdr, sh_size), word);
        // NOBITS and NULL sections have no bytes in the file, so a large .bss, for example, is not
        // taken for a file cut short.
        if (type != SHT_NOBITS && type != SHT_NULL && !fits(offset, size))
            return fail(error,
                        damaged + QStringLiteral("la section %1 dépasse la fin du fichier").arg(i));
    }
    return true;
}

// The reason comes from open() when the file cannot be read as ELF, and otherwise from the checks
// above.
bool ElfFile::isLoadable(const QString& path, QString* error) {
    const std::optional<ElfFile> elf = open(path, error);
    return elf && elf->isLoadable(error);
}

} // namespace com

#undef ELF_FIELD

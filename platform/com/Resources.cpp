/*
 * Turns the text of a resource section into a list that find() searches. parse() walks it line by
 * line, adding body lines to the resource opened last. The result is returned only once the end
 * line has been seen, so a list cut short gives nothing.
 */
#include "com/Resources.h"

#include "com/ElfFile.h"

namespace com {

namespace {

const QByteArray openLine = "@resource ";
const QByteArray endLine = "@end";

void fail(QString* error, const QString& text) {
    if (error)
        *error = text;
}

} // namespace

std::optional<Resources> Resources::parse(const QByteArray& text, QString* error) {
    QByteArray bytes = text;
    // The section may be padded with NUL bytes.
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    Resources result;
    Resource* current = nullptr;
    bool base64 = false;
    bool ended = false;
    // Base64 is decoded once the body is complete, as it may be split anywhere across lines. This
    // must run before the next append, which can move the list's items and leave current dangling.
    auto finish = [&] {
        if (current && base64)
            current->data = QByteArray::fromBase64(current->data);
    };
    for (const QByteArray& line : bytes.split('\n')) {
        if (ended)
            break;
        if (line.startsWith(openLine)) {
            finish();
            const QList<QByteArray> words = line.mid(openLine.size()).simplified().split(' ');
            bool ok = false;
            // ok stays false with fewer than two words, and for a number that does not fit 32
            // bits, so both are refused below.
            const quint32 id = words.size() >= 2 ? words[1].toUInt(&ok) : 0;
            if (!ok || words.size() > 3 || (words.size() == 3 && words[2] != "base64")) {
                fail(error, QStringLiteral("ligne de ressource incorrecte : %1")
                                .arg(QString::fromUtf8(line)));
                return std::nullopt;
            }
            result.resources.append({QString::fromUtf8(words[0]), id, {}});
            current = &result.resources.last();
            base64 = words.size() == 3;
            continue;
        }
        if (line == endLine) {
            ended = true;
            continue;
        }
        if (!current) {
            if (!line.trimmed().isEmpty()) {
                fail(error,
                     QStringLiteral("texte hors ressource : %1").arg(QString::fromUtf8(line)));
                return std::nullopt;
            }
            continue;
        }
        // Base64 lines are joined without their breaks; in plain text each line, the last
        // included, ends in "\n".
        current->data += base64 ? line.trimmed() : line + '\n';
    }
    finish();
    if (!ended) {
        fail(error, QStringLiteral("liste de ressources incomplète (pas de @end)"));
        return std::nullopt;
    }
    return result;
}

std::optional<Resources> Resources::fromFile(const QString& path, QString* error) {
    const std::optional<QByteArray> section = ElfFile::readSection(path, sectionName, error);
    if (!section)
        return std::nullopt;
    return parse(*section, error);
}

std::optional<QByteArray> Resources::find(const QString& type, quint32 id) const {
    // The first match wins if a type and number are repeated.
    for (const Resource& r : resources)
        if (r.id == id && r.type.compare(type, Qt::CaseInsensitive) == 0)
            return r.data;
    return std::nullopt;
}

} // namespace com

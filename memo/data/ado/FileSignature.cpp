/*
 * Takes a fingerprint of a file, waits until the clock that stamps files has moved past it, and
 * turns it into lines of text and back. The times and the header are read through one descriptor,
 * so they belong to the same inode even if the path is renamed over meanwhile. settled() adds only
 * the wait to what of() reads. fromText() mirrors text() line for line and refuses any departure
 * from that form, so a cut or edited text gives no signature instead of a partly filled one.
 */
#include "data/ado/FileSignature.h"

#include <QFile>
#include <QList>
#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ado {

namespace {

const QByteArray firstLine("signature de fichier 1");

// The seconds are widened before the multiplication, so the product is computed in 64 bits: 1 s
// and 500,000,000 ns give 1,500,000,000.
qint64 nanoseconds(const struct timespec& time) {
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The clock the kernel stamps file changes with moves a tick (1 to 10 ms) at
// a time; this waits up to a few of them.
constexpr int settlingTries = 40;
constexpr long settlingPauseNanoseconds = 1'000'000;

// A decimal number written by text(), nothing else: no sign unless allowed,
// no blank, no leading zero.
std::optional<qint64> number(const QByteArray& digits, bool signedNumber) {
    const bool negative = signedNumber && digits.startsWith('-');
    const QByteArray body = negative ? digits.mid(1) : digits;
    // A qint64 has at most 19 digits. A 19-digit number that is still too large, such as
    // 9999999999999999999, passes here and is refused by toLongLong() below.
    if (body.isEmpty() || body.size() > 19 || (body.size() > 1 && body.startsWith('0')))
        return std::nullopt;
    for (const char c : body)
        if (c < '0' || c > '9')
            return std::nullopt;
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<FileSignature> FileSignature::of(const QString& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the S_ISREG test
    // then refuses it.
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    struct stat status;
    QByteArray header(headerSize, '\0');
    // A file shorter than the header gives a short read, and so no signature.
    const bool read = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                      ::pread(descriptor, header.data(), headerSize, 0) == headerSize;
    ::close(descriptor);
    if (!read)
        return std::nullopt;
    FileSignature signature;
    signature.device = status.st_dev;
    signature.inode = status.st_ino;
    signature.size = status.st_size;
    signature.modified = nanoseconds(status.st_mtim);
    signature.changed = nanoseconds(status.st_ctim);
    signature.header = header;
    return signature;
}

std::optional<FileSignature> FileSignature::settled(const QString& path) {
    const std::optional<FileSignature> now = of(path);
    if (!now)
        return std::nullopt;
    const qint64 latest = std::max(now->modified, now->changed);
    for (int tries = 0; tries < settlingTries; ++tries) {
        struct timespec clock;
        if (::clock_gettime(CLOCK_REALTIME_COARSE, &clock) != 0)
            return std::nullopt;
        // Strictly later: while the clock still equals the latest stamp, another change could
        // receive that same time. The signature returned is the one read before the wait.
        if (nanoseconds(clock) > latest)
            return now;
        const struct timespec pause { 0, settlingPauseNanoseconds };
        ::nanosleep(&pause, nullptr);
    }
    return std::nullopt;
}

QByteArray FileSignature::text() const {
    QByteArray text = firstLine + '\n';
    text += "appareil " + QByteArray::number(device) + '\n';
    text += "inode " + QByteArray::number(inode) + '\n';
    text += "taille " + QByteArray::number(size) + '\n';
    text += "contenu " + QByteArray::number(modified) + '\n';
    text += "etat " + QByteArray::number(changed) + '\n';
    text += "entete " + header.toHex() + '\n';
    return text;
}

std::optional<FileSignature> FileSignature::fromText(const QByteArray& text) {
    // The last newline is required, then removed, so that the split gives seven lines and not an
    // empty eighth.
    if (!text.endsWith('\n'))
        return std::nullopt;
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    const QList<QByteArray> keys{"appareil", "inode", "taille", "contenu", "etat", "entete"};
    if (lines.size() != keys.size() + 1 || lines.first() != firstLine)
        return std::nullopt;
    QList<QByteArray> values;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QByteArray& line = lines.at(i + 1);
        const QByteArray start = keys.at(i) + ' ';
        if (!line.startsWith(start))
            return std::nullopt;
        values << line.mid(start.size());
    }
    FileSignature signature;
    const auto device = number(values.at(0), false);
    const auto inode = number(values.at(1), false);
    const auto size = number(values.at(2), false);
    const auto modified = number(values.at(3), true);
    const auto changed = number(values.at(4), true);
    const QByteArray& hex = values.at(5);
    if (!device || !inode || !size || !modified || !changed || hex.size() != 2 * headerSize)
        return std::nullopt;
    // Checked by hand because fromHex() skips characters that are not hexadecimal instead of
    // failing. Capitals are refused since toHex() writes small letters.
    for (const char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    signature.device = quint64(*device);
    signature.inode = quint64(*inode);
    signature.size = *size;
    signature.modified = *modified;
    signature.changed = *changed;
    signature.header = QByteArray::fromHex(hex);
    return signature;
}

} // namespace ado

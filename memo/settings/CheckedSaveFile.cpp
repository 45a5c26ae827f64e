/*
 * Passes a settings save on to vb::PrivateFile, restates its outcome as the fields and text the
 * settings code reports, and deletes the temporary files of saves that never ended. Both jobs work
 * on names inside a folder that is already open. Leftovers may be cleared only while no other save
 * runs, since the name test cannot tell a dead save's file from one still being written.
 */
#include "settings/CheckedSaveFile.h"

#include "runtime/PrivateFile.h"
#include "runtime/SystemCalls.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace forms {

namespace {

// Earlier versions named their temporary files ".<name>.<8 letters>.tmp";
// one that a save killed in the middle left may still be there.
const char earlierLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int earlierLength = 8;
const QByteArray earlierSuffix(".tmp");

// The length is checked first: for "memo.ini" the prefix ".memo.ini." has 10 bytes, so only names
// of 10 + 8 + 4 = 22 bytes go on to the letters.
bool isEarlierTemporaryOf(const QByteArray& entry, const QByteArray& name) {
    const QByteArray prefix = '.' + name + '.';
    if (entry.size() != prefix.size() + earlierLength + earlierSuffix.size() ||
        !entry.startsWith(prefix) || !entry.endsWith(earlierSuffix))
        return false;
    const QByteArray letters = entry.mid(prefix.size(), earlierLength);
    for (const char letter : letters) {
        if (!std::strchr(earlierLetters, letter))
            return false;
    }
    return true;
}

} // namespace

bool CheckedSaveFile::isTemporaryOf(const QByteArray& entry, const QByteArray& name) {
    return vb::PrivateFile::isTemporaryOf(entry, name) || isEarlierTemporaryOf(entry, name);
}

CheckedSaveFile::Result CheckedSaveFile::replace(int folder, const QByteArray& name,
                                                 const QByteArray& contents) {
    const vb::PrivateFile::Result written = vb::PrivateFile::replace(folder, name, contents);
    Result result;
    result.saved = written.saved;
    result.replaced = written.replaced;
    if (written.failure)
        result.failure = written.failure->description();
    return result;
}

void CheckedSaveFile::removeLeftovers(int folder, const QByteArray& name) {
    // closedir() also closes the descriptor it works on, so the listing gets a duplicate and the
    // caller's stays open. Both share one read position, hence the rewind before reading.
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listed < 0)
        return;
    DIR* entries = ::fdopendir(listed);
    if (!entries) {
        ::close(listed);
        return;
    }
    ::rewinddir(entries);
    while (const dirent* entry = ::readdir(entries)) {
        // Never a folder, which unlinkat() without AT_REMOVEDIR refuses.
        if (isTemporaryOf(QByteArray(entry->d_name), name))
            vb::SystemCalls::used().unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(entries);
}

} // namespace forms

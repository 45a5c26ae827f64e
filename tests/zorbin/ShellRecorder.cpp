/*
 * Puts a recording function in the place of Shell_NotifyIconA. That plain function has no object
 * to reach, so its records and queued answers are file-wide: ShellRecorder objects share them, and
 * making or ending one empties both.
 */
#include "ShellRecorder.h"

#include "com/DllFunctions.h"

#include <QtEndian>

namespace {

QList<ShellRecorder::Call> recorded;
QList<int32_t> pending;

int32_t recordingShell(uint32_t message, void* data) {
    // Copies the 88 bytes, so later changes to the caller's record leave the kept one alone.
    recorded.append({message, QByteArray(static_cast<const char*>(data), 88)});
    return pending.isEmpty() ? 1 : pending.takeFirst();
}

} // namespace

ShellRecorder::ShellRecorder() {
    clear();
    com::DllFunctions::setReplacement(QStringLiteral("libshell32.so"),
                                      QStringLiteral("Shell_NotifyIconA"),
                                      reinterpret_cast<void*>(&recordingShell));
}

ShellRecorder::~ShellRecorder() {
    clear();
}

const QList<ShellRecorder::Call>& ShellRecorder::calls() const {
    return recorded;
}

void ShellRecorder::clear() {
    recorded.clear();
    pending.clear();
}

void ShellRecorder::answer(std::initializer_list<int32_t> answers) {
    pending = QList<int32_t>(answers);
}

uint32_t ShellRecorder::field(const QByteArray& record, int offset) {
    return qFromLittleEndian<quint32>(record.constData() + offset);
}

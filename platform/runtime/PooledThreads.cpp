/*
 * Drains Qt's global thread pool, then polls the process's task list in /proc up to 200 times, 5
 * ms apart, until no thread with the pool's name remains.
 */
#include "runtime/PooledThreads.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <chrono>
#include <thread>

namespace vb {

namespace {

// The name Qt gives the pool's threads.
const QByteArray pooledName("Thread (pooled)");

bool pooledThreadLeft() {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task) + QStringLiteral("/comm"));
        // The kernel ends the name with a newline, hence the trim. A thread that vanished after
        // the listing fails to open and counts as gone.
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == pooledName)
            return true;
    }
    return false;
}

} // namespace

void PooledThreads::end() {
    QThreadPool::globalInstance()->waitForDone();
    for (int tries = 0; tries < 200 && pooledThreadLeft(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace vb

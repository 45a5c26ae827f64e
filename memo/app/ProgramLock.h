#pragma once

#include <QString>

// Keeps a program folder to one memo at a time: two would save over each
// other's edits in the one store there. The guard is an exclusive lock on a
// file of the user's own beside the store, closed to other users, so that no
// one else can take it from the user; the kernel drops it with the process
// that held it, so that a killed memo never stops the next one.
class ProgramLock {
public:
    enum State {
        Free,       // not taken (yet, or any more)
        Taken,      // this object holds the lock until release() or its end
        Held,       // another process holds it: a memo runs on this folder
        Unwritable, // the folder takes no writing: no lock can be made there,
                    // and no store there can be changed either
        Failed,     // cannot be taken for another reason; problem() says why
    };

    // The file of the lock, beside the store.
    static const QString fileName;

    explicit ProgramLock(const QString& programFolder);
    ~ProgramLock();
    ProgramLock(const ProgramLock&) = delete;
    ProgramLock& operator=(const ProgramLock&) = delete;

    // Tries once, without waiting; may be tried again after Held. Taken when
    // this object already holds it.
    State take();
    void release();
    // Whether a memo holds the lock now, as Free or Held (Failed when that
    // cannot be told), without making the file or keeping the lock: for the
    // commands that only speak to the running memo.
    State probe();

    State state() const { return current; }
    // After Held, Unwritable or Failed: why, in French, as part of a sentence
    // (no "memo :" before it, no full stop after it).
    QString problem() const { return why; }
    QString path() const { return file; }

private:
    QString folder;
    QString file;
    int descriptor = -1;
    State current = Free;
    QString why;
};

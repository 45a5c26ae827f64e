#pragma once

#include <QString>

struct sqlite3;

// A connection of the test's own to a database file, held as another program
// would hold one, without the program's provider and its rules: opened for
// reading and writing, closed with the object.
class RawConnection {
public:
    // How closing ends: the write-ahead journal taken into the file, or left
    // beside it as by a program that was killed.
    enum class Closing { TakeJournalIn, LeaveJournal };

    // A file that cannot be opened fails the test.
    explicit RawConnection(const QString& path, Closing closing = Closing::TakeJournalIn);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    sqlite3* handle() const { return db; }
    // Runs SQL and returns the engine's result code.
    int exec(const char* sql) const;
    // Closes now rather than with the object.
    void close();

private:
    sqlite3* db = nullptr;
};

#pragma once

#include <QList>
#include <QString>

// A file system for the database engine that hands every call to the default
// one and can fail one chosen call that changes a file on disk: a write, a
// sync, a truncation or a deletion (the engine renames nothing). While it
// lives it is the engine's default, so that a store opened as the program
// opens it goes through it. One at a time.
class FaultyVfs {
public:
    enum class Kind { Write, Sync, Truncate, Delete };
    struct Point {
        Kind kind;
        QString file; // the file's name, without its folder
    };

    FaultyVfs();
    ~FaultyVfs();
    FaultyVfs(const FaultyVfs&) = delete;
    FaultyVfs& operator=(const FaultyVfs&) = delete;

    // Notes every point from now on, numbered from 1.
    void record();
    // Fails the point `number` counted from now with `code` (SQLITE_IOERR, as
    // the matching extended code, or SQLITE_FULL, after writing half of what
    // a failing write was given, as a disk that fills up), and passes every
    // other.
    void failAt(int number, int code);
    // Ends the process at once, as a kill would, when the point `number`
    // counted from now is reached, before that call is made.
    void exitAt(int number);
    // Passes every call from now on.
    void pass();

    QList<Point> points() const { return noted; }
    // Whether the point chosen by failAt() has been reached and failed.
    bool failed() const { return hit; }

    static QString kindName(Kind kind);

    // Called by the file system for every point: the code to fail it with, or 0.
    int reached(Kind kind, const char* path);

private:
    bool counting = false;
    int target = 0;
    int code = 0;
    bool exiting = false;
    bool hit = false;
    QList<Point> noted;
};

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct sqlite3;
struct sqlite3_stmt;

// The memo store read and written straight through the sqlite3 C API, with
// each statement prepared once: the least a program can spend on it.
// Failures throw std::runtime_error with a French text.
class FloorStore {
public:
    struct Theme {
        qint32 id = 0;
        QString name;
    };
    // Body and dates are empty when only the titles were read.
    struct Memo {
        qint32 id = 0;
        QString title;
        QString body;
        QString created;
        QString changed;
    };

    // Opens an existing store for writing, with durable commits.
    explicit FloorStore(const QString& path);
    ~FloorStore();
    FloorStore(const FloorStore&) = delete;
    FloorStore& operator=(const FloorStore&) = delete;

    QList<Theme> themes();
    QList<Memo> memoTitles(qint32 theme);
    QList<Memo> memosWithContent(qint32 theme);
    // Fills the body and dates of `memo` from its row.
    void readContent(Memo& memo);
    // Writes the content and the time of the change in one transaction.
    void updateContent(qint32 id, const QString& body);
    // The first `largest` memos that the full-text expression finds, best
    // first, each as "title — theme : excerpt"; *total all that it finds.
    QStringList search(const QString& expression, int largest, qint32* total);

private:
    void close();
    sqlite3_stmt* prepare(const char* sql);
    void execute(const char* sql);
    [[noreturn]] void fail(const QString& what);

    sqlite3* db = nullptr;
    sqlite3_stmt* themeList = nullptr;
    sqlite3_stmt* titleList = nullptr;
    sqlite3_stmt* fullList = nullptr;
    sqlite3_stmt* oneMemo = nullptr;
    sqlite3_stmt* contentUpdate = nullptr;
    sqlite3_stmt* found = nullptr;
    sqlite3_stmt* foundCount = nullptr;
};

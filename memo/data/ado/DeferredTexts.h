#pragma once

#include "data/ado/EngineErrors.h"
#include "runtime/Variant.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ado {

class RecordData;

// Long texts of a result left in the store until a field asks for them, so
// that a list of a thousand memos does not hold a thousand contents; each is
// kept as it was read before its record changes or goes.
class DeferredTexts {
public:
    // `keyColumn`: the column that identifies a record of a table, empty for
    // a table without one. `allowSteps` gives a statement its allowance.
    DeferredTexts(sqlite3* db, std::function<QString(const QString&)> keyColumn,
                  const EngineErrors& errors, std::function<void()> allowSteps);
    // Results that outlive the connection keep their texts.
    ~DeferredTexts();
    DeferredTexts(const DeferredTexts&) = delete;
    DeferredTexts& operator=(const DeferredTexts&) = delete;

    // The columns of a statement's result whose long texts may stay in the
    // store: those of one table whose record key the result holds too.
    struct Plan {
        QString table;
        QList<int> keyColumns;       // per result column, the key's column or -1
        QHash<int, QString> columns; // result column to the table's column
    };
    Plan plan(sqlite3_stmt* statement) const;

    // Texts longer than this stay in the store: a memo's content, not its
    // title, which the lists show all at once.
    static constexpr int shortestDeferred = 256;

    // Gives `data`, read by `plan`, a reader of the texts it left in the store
    // and keeps them when their records change.
    void track(const std::shared_ptr<RecordData>& data, const Plan& plan);

private:
    struct Tracked {
        std::weak_ptr<RecordData> data;
        QString table;
        QHash<int, int> tableColumns; // result column to the table's column index
    };
    static void beforeChange(void* texts, sqlite3* db, int operation, const char* database,
                             const char* table, long long key, long long newKey);
    vb::Variant readText(const QString& table, const QString& column, qint64 key);
    const QStringList& columnsOf(const QString& table);

    sqlite3* db;
    std::function<QString(const QString&)> keyColumn;
    const EngineErrors& errors;
    std::function<void()> allowSteps;
    std::vector<Tracked> tracked;
    QHash<QString, QStringList> tableColumns;
    QHash<QString, sqlite3_stmt*> textReaders;
};

} // namespace ado

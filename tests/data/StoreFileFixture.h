#pragma once

#include "data/ado/Connection.h"
#include "support/RawStore.h"
#include "support/TempFolder.h"

#include <QByteArray>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// A test with a program folder of its own holding a memo store.
class StoreFileFixture : public ::testing::Test {
public:
    StoreFileFixture();
    ~StoreFileFixture() override;

    // Memo.mdb in the program folder.
    QString storePath() const { return folder.file(QStringLiteral("Memo.mdb")); }
    // Built from the program folder as the program builds it.
    static QString connectionString();
    // Makes an empty store at storePath().
    void createStore() const;
    // A connection opened on the store as the program opens it.
    std::shared_ptr<ado::Connection> open() const;

    // What a file and its folder look like: its bytes, its modification time,
    // the names in the folder.
    struct Snapshot {
        QByteArray bytes;
        qint64 modified = 0;
        QStringList entries;
        bool operator==(const Snapshot&) const = default;
    };
    static Snapshot snapshot(const QString& path);

    TempFolder folder;
};

#pragma once

#include "data/ado/CloseRecord.h"

#include <QString>

// The record of a clean close of a store, kept with the store's daily copies
// (the copies' folder of the running program's folder), one file per store:
//   <copies>/.fermeture-<store's name>-<8 hex digits of a hash of its path>
// so that the stores a program folder's program opens never share one.
class StoreCloseRecord : public ado::CloseRecord {
public:
    // The record of the store at `storePath`, in the copies' folder of the
    // running program as it is now.
    explicit StoreCloseRecord(const QString& storePath);
    StoreCloseRecord(const QString& storePath, const QString& copiesFolder);

    QByteArray read() override;
    void remove() override;
    bool write(const QByteArray& text) override;

    QString filePath() const { return folder + QLatin1Char('/') + name; }

    // Far more than a record holds: anything larger is not one.
    static constexpr qsizetype largest = 4096;

private:
    QString folder;
    QString name;
};

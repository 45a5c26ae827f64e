// Saves memo contents one after the other, as the program's content save does,
// and prints the number of every save that the store has acknowledged, until it
// is killed.
//
//     storewriter FOLDER ROUND MEMOS

#include "StoreWriterContent.h"
#include "data/ado/Connection.h"
#include "data/clsDataSource.h"
#include "runtime/Error.h"
#include "support/StoreConnection.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// Straight to the descriptor: nothing acknowledged may wait in a buffer.
void say(const QByteArray& line) {
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(STDOUT_FILENO, line.constData() + done, line.size() - done);
        if (written <= 0)
            return;
        done += written;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage : storewriter DOSSIER TOUR MEMOS\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int round = std::atoi(argv[2]);
    const int memos = std::atoi(argv[3]);
    try {
        const auto connection = StoreConnection::open(folder);
        for (int write = 1;; ++write) {
            clsDataSource source;
            source.setConnect(connection);
            source.Lire(QStringLiteral("sp_Memo_Upd_Contenu"),
                        {vb::Variant(writtenContent(round, write)),
                         vb::Variant(qint16(writtenMemo(write, memos)))});
            say(QByteArray::number(write) + '\n');
        }
    } catch (const vb::Error& error) {
        std::fprintf(stderr, "%s : %s\n", error.source().toUtf8().constData(),
                     error.description().toUtf8().constData());
        return 1;
    }
}

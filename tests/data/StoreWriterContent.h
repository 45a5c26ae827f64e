#pragma once

#include <QString>

// The content that the store writer gives memo (write - 1) % memos + 1 at its
// write number `write` of round `round`: each one different, some held in one
// page of the file and some spread over many.
inline QString writtenContent(int round, int write) {
    const int length = int((quint64(write) * 7919 + quint64(round) * 104729) % 30000);
    const QString head = QStringLiteral("tour %1, écriture %2 ").arg(round).arg(write);
    return head + QString(length, QChar(u'a' + write % 26)) + QLatin1Char(' ');
}

inline int writtenMemo(int write, int memos) {
    return (write - 1) % memos + 1;
}

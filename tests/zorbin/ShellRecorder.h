#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>

// Stands in for the shell's notification-icon function through the component
// layer's binding: keeps every record it is handed and answers as told.
class ShellRecorder {
public:
    struct Call {
        uint32_t message;
        QByteArray record; // the 88 bytes as handed over
    };

    ShellRecorder();
    ~ShellRecorder();

    const QList<Call>& calls() const;
    void clear();
    // Answers for the next calls, in order; once used up, success (1).
    void answer(std::initializer_list<int32_t> answers);

    // A 32-bit field of a record, by byte offset.
    static uint32_t field(const QByteArray& record, int offset);
    static QByteArray tip(const QByteArray& record) { return record.mid(24, 64); }
};

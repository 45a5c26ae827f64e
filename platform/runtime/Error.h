#pragma once

#include <QString>
#include <exception>
#include <string>

namespace vb {

// Numbers of the runtime's own errors.
enum ErrorNumber : qint32 {
    errInvalidProcedureCall = 5,
    errOverflow = 6,
    errTypeMismatch = 13,
    errObjectVariableNotSet = 91,
    errInvalidUseOfNull = 94,
    errInvalidPropertyValue = 380,
    errInvalidPropertyArrayIndex = 381,
};

// Base of the numbers that components raise for errors of their own.
constexpr qint32 vbObjectError = static_cast<qint32>(0x80040000);

// A raised error: number, source and description, as an error handler sees them.
class Error : public std::exception {
public:
    Error(qint32 number, QString source, QString description);

    // One of the runtime's own errors, with its French description; the source
    // is the running program's name.
    static Error runtime(qint32 number);
    static QString runtimeDescription(qint32 number);

    qint32 number() const { return errorNumber; }
    const QString& source() const { return errorSource; }
    const QString& description() const { return errorDescription; }

    const char* what() const noexcept override { return whatText.c_str(); }

private:
    qint32 errorNumber;
    QString errorSource;
    QString errorDescription;
    std::string whatText;
};

// What the system's error number `error` means, in French, for a message that
// tells a person what went wrong ("disque plein", "accès refusé").
QString systemErrorText(int error);

} // namespace vb

#include "data/SearchText.h"

#include <QChar>
#include <QStringList>

namespace {

bool inWord(char32_t c) {
    if (QChar::isLetterOrNumber(c))
        return true;
    // Accents typed apart from their letter stay with it.
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

// One word as a string of the expression, matching any word it begins.
QString prefixTerm(const QString& word) {
    QString quoted = word;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QStringLiteral("\"*");
}

} // namespace

QString SearchText::matchExpression(const QString& typed) {
    QStringList terms;
    QString word;
    int length = 0;
    auto endWord = [&] {
        if (!word.isEmpty())
            terms << prefixTerm(word);
        word.clear();
        length = 0;
    };
    // By code point: a lone surrogate from a paste is read as a replacement
    // character, which separates.
    const QList<uint> points = typed.toUcs4();
    for (const uint point : points) {
        if (terms.size() == largestWordCount)
            break;
        const char32_t c = point;
        if (!inWord(c)) {
            endWord();
            continue;
        }
        if (length < largestWordLength) {
            word.append(QString::fromUcs4(&c, 1));
            ++length;
        }
    }
    if (terms.size() < largestWordCount)
        endWord();
    return terms.join(QStringLiteral(" AND "));
}

#pragma once

#include <QString>

// What a user types in the search box, made into the store's full-text
// expression: every word must begin a word of the memo's title or content.
// The text is never taken as the index's own syntax: quotes, stars, NEAR,
// minus signs and column names typed are only separators or words.
class SearchText {
public:
    // Words past these are dropped, and a longer word is cut: no title or
    // content is searched by more, and a pasted megabyte costs no more than a
    // sentence.
    static constexpr int largestWordCount = 16;
    static constexpr int largestWordLength = 64;

    // The expression to bind to the search queries; empty when the text holds
    // no word (letters, digits and their marks; everything else separates).
    static QString matchExpression(const QString& typed);
};

// StreamedText: a streamed answer's text with its user-perceived characters indexed as it grows.
#pragma once

#include "base/GrowingText.h"

#include <QString>

#include <vector>

namespace tandro {

// The text of a streamed answer, growing at its end, with its user-perceived
// characters (extended grapheme clusters) indexed as it grows. Positions in an
// answer are counted in these characters; this keeps the count and the
// character-to-offset mapping without rescanning the text on every append:
// an append re-examines only the last character and the new text, since
// appending can merge the new text into the last cluster (a combining mark,
// a joiner, the second half of a flag) but never moves an earlier boundary.
//
// Most characters are one UTF-16 code unit: only those longer than that are
// recorded, so the index stays small whatever the length of the text, and
// runs of ASCII are split without the full segmentation rules (a character
// always ends between two ASCII characters, unless they are CR and LF).
//
// The text is held once and appended in place (GrowingText): text() and
// slice() hand out copies that share its characters, never a copy of them.
class StreamedText {
public:
    StreamedText() = default;
    explicit StreamedText(const QString &text) { append(text); }

    void append(const QString &text);
    void clear();

    const QString &text() const { return m_text.text(); }
    bool isEmpty() const { return m_text.text().isEmpty(); }
    // Number of user-perceived characters.
    qsizetype size() const { return m_size; }

    // UTF-16 offset at which character `index` starts; the text's length for
    // index >= size(), 0 for index <= 0.
    qsizetype offsetOf(qsizetype index) const;
    // Index of the character that holds the UTF-16 offset (size() at or past the end).
    qsizetype indexAt(qsizetype offset) const;
    // Characters [from, to), clamped to the text.
    QString mid(qsizetype from, qsizetype to) const;
    // UTF-16 code units [from, to) of the text, clamped to it, sharing its
    // characters.
    QString slice(qsizetype from, qsizetype to) const { return m_text.slice(from, to - from); }

private:
    // A character of more than one code unit: where it starts, and the code
    // units beyond the first of it and of the wide characters before it.
    // Its length and index follow from the one before (a run of emoji has
    // one of these per character, so each holds no more than it must).
    struct Wide {
        qsizetype start;        // UTF-16 offset
        qsizetype extraThrough;
    };
    // The code units beyond the first of the wide characters before the i-th.
    qsizetype extraBefore(size_t i) const { return i == 0 ? 0 : m_wide[i - 1].extraThrough; }
    // The index of the i-th wide character among all characters.
    qsizetype wideIndex(size_t i) const { return m_wide[i].start - extraBefore(i); }

    // Indexes the characters of the text from `from`, where one begins.
    void segmentFrom(qsizetype from);
    // Indexes the characters of [from, to) with the full rules, reading the
    // text from `context` on.
    void segmentRange(qsizetype context, qsizetype from, qsizetype to);
    void addCharacter(qsizetype start, qsizetype length);

    GrowingText m_text;
    qsizetype m_size = 0;
    // In the order of the text.
    std::vector<Wide> m_wide;
};

} // namespace tandro

#pragma once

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
class StreamedText {
public:
    StreamedText() = default;
    explicit StreamedText(const QString &text) { append(text); }

    void append(const QString &text);
    void clear();

    const QString &text() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }
    // Number of user-perceived characters.
    qsizetype size() const { return qsizetype(m_starts.size()); }

    // UTF-16 offset at which character `index` starts; the text's length for
    // index >= size(), 0 for index <= 0.
    qsizetype offsetOf(qsizetype index) const;
    // Index of the character that holds the UTF-16 offset (size() at or past the end).
    qsizetype indexAt(qsizetype offset) const;
    // Characters [from, to), clamped to the text.
    QString mid(qsizetype from, qsizetype to) const;

private:
    QString m_text;
    // UTF-16 start offset of every character, ascending.
    std::vector<qsizetype> m_starts;
};

} // namespace tandro

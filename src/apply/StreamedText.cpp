#include "apply/StreamedText.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace tandro {

void StreamedText::append(const QString &text)
{
    if (text.isEmpty())
        return;
    // The last character may grow with the new text: segment again from its
    // start. When the text ends in half a surrogate pair, the boundary before
    // that half was decided without the character it begins, so segment again
    // from one character earlier.
    qsizetype from = m_text.size();
    const int back = !m_text.isEmpty() && m_text.back().isHighSurrogate() ? 2 : 1;
    for (int i = 0; i < back && !m_starts.empty(); ++i) {
        from = m_starts.back();
        m_starts.pop_back();
    }
    m_text.append(text);
    const QString tail = m_text.sliced(from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, tail);
    qsizetype start = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        if (next <= start)
            continue;
        m_starts.push_back(from + start);
        start = next;
    }
}

void StreamedText::clear()
{
    m_text.clear();
    m_starts.clear();
}

qsizetype StreamedText::offsetOf(qsizetype index) const
{
    if (index <= 0)
        return 0;
    if (index >= size())
        return m_text.size();
    return m_starts[std::size_t(index)];
}

qsizetype StreamedText::indexAt(qsizetype offset) const
{
    if (offset >= m_text.size())
        return size();
    if (offset <= 0)
        return 0;
    // The last start at or before the offset.
    const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), offset);
    return qsizetype(it - m_starts.begin()) - 1;
}

QString StreamedText::mid(qsizetype from, qsizetype to) const
{
    const qsizetype a = offsetOf(from);
    const qsizetype b = offsetOf(to);
    if (b <= a)
        return {};
    return m_text.sliced(a, b - a);
}

} // namespace tandro

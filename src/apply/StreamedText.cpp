// Appending to a streamed text and indexing its grapheme clusters incrementally, ASCII on a fast path.
#include "apply/StreamedText.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace tandro {

namespace {

// Code units before a stretch that the full rules read with it (never before
// the re-examined last character): Qt's segmentation of a mark can depend on
// what precedes it.
constexpr qsizetype segmentationContext = 8;

} // namespace

void StreamedText::append(const QString &text)
{
    if (text.isEmpty())
        return;
    // The last character may grow with the new text: segment again from its
    // start. When the text ends in half a surrogate pair, the boundary before
    // that half was decided without the character it begins, so segment again
    // from one character earlier.
    const qsizetype back = !m_text.text().isEmpty() && m_text.text().back().isHighSurrogate() ? 2 : 1;
    const qsizetype kept = std::max<qsizetype>(0, m_size - back);
    const qsizetype from = offsetOf(kept);
    m_size = kept;
    while (!m_wide.empty() && m_wide.back().start >= from)
        m_wide.pop_back();
    m_text.append(text);
    segmentFrom(from);
}

void StreamedText::clear()
{
    m_text.clear();
    m_size = 0;
    m_wide.clear();
}

void StreamedText::addCharacter(qsizetype start, qsizetype length)
{
    ++m_size;
    if (length > 1) {
        const qsizetype extraBefore = m_wide.empty() ? 0 : m_wide.back().extraThrough;
        m_wide.push_back({start, extraBefore + length - 1});
    }
}

void StreamedText::segmentFrom(qsizetype from)
{
    const QChar *data = text().constData();
    const qsizetype end = m_text.size();
    const auto isAscii = [data](qsizetype i) { return data[i].unicode() < 0x80; };
    // A character that ends where the next one is ASCII: ASCII other than CR.
    const auto endsBeforeAscii = [data](qsizetype i) { return data[i].unicode() < 0x80 && data[i] != u'\r'; };
    qsizetype p = from;
    while (p < end) {
        if (endsBeforeAscii(p) && (p + 1 == end || isAscii(p + 1))) {
            addCharacter(p, 1);
            ++p;
            continue;
        }
        // Up to the next point between two ASCII characters that are not CR
        // and LF (a character always ends there), with the full rules.
        qsizetype q = p + 1;
        while (q < end && !(endsBeforeAscii(q - 1) && isAscii(q)))
            ++q;
        segmentRange(std::max(from, p - segmentationContext), p, q);
        p = q;
    }
}

void StreamedText::segmentRange(qsizetype context, qsizetype from, qsizetype to)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text().constData() + context, to - context);
    qsizetype start = from - context;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        if (next <= start)
            continue;
        addCharacter(context + start, next - start);
        start = next;
    }
}

qsizetype StreamedText::offsetOf(qsizetype index) const
{
    if (index <= 0)
        return 0;
    if (index >= m_size)
        return m_text.size();
    // The wide characters before character `index`: the first `before` of them.
    size_t before = 0;
    for (size_t count = m_wide.size(); count > 0;) {
        const size_t half = count / 2;
        if (wideIndex(before + half) < index) {
            before += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    if (before == 0)
        return index;
    return index + m_wide[before - 1].extraThrough;
}

qsizetype StreamedText::indexAt(qsizetype offset) const
{
    if (offset >= m_text.size())
        return m_size;
    if (offset <= 0)
        return 0;
    // The last wide character that starts at or before the offset.
    const auto after = std::partition_point(m_wide.begin(), m_wide.end(),
                                            [offset](const Wide &w) { return w.start <= offset; });
    if (after == m_wide.begin())
        return offset;
    const auto i = static_cast<size_t>(std::prev(after) - m_wide.begin());
    const Wide &wide = m_wide[i];
    const qsizetype length = wide.extraThrough - extraBefore(i) + 1;
    if (offset < wide.start + length)
        return wideIndex(i);
    return offset - wide.extraThrough;
}

QString StreamedText::mid(qsizetype from, qsizetype to) const
{
    const qsizetype a = offsetOf(from);
    const qsizetype b = offsetOf(to);
    if (b <= a)
        return {};
    return m_text.slice(a, b - a);
}

} // namespace tandro

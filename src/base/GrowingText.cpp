// Appends a growing text in place, past the end of every copy of it.
#include "base/GrowingText.h"

#include <algorithm>
#include <cstring>

namespace tandro {

namespace {

// Room for a text of `needed` characters and what follows it.
qsizetype capacityFor(qsizetype needed)
{
    const qsizetype doubled = 2 * needed + 64;
    return needed >= GrowingText::longText ? std::max(doubled, needed + GrowingText::roomAhead) : doubled;
}

} // namespace

void GrowingText::append(QStringView more)
{
    if (more.isEmpty())
        return;
    const qsizetype n = more.size();
    const qsizetype size = m_text.size();
    // One character more for the null that ends the text.
    if (m_borrowed || !m_text.data_ptr().d_ptr() || m_text.data_ptr().freeSpaceAtEnd() < n + 1) {
        if (!m_borrowed && m_text.data_ptr().d_ptr() && !m_text.data_ptr().isShared()) {
            // No copy shares it: it grows where it lies (a large block is
            // remapped, not copied).
            m_text.reserve(capacityFor(size + n));
        } else {
            QString grown;
            grown.reserve(capacityFor(size + n));
            grown.append(m_text);
            m_text = std::move(grown);
            m_borrowed = false;
        }
    }
    // Written past the end of the text, where no copy reads: a copy's
    // characters end at or before it.
    QString::DataPointer &data = m_text.data_ptr();
    std::memcpy(data.data() + size, more.data(), size_t(n) * sizeof(char16_t));
    data.size = size + n;
    data.data()[data.size] = u'\0';
}

void GrowingText::assign(QStringView text)
{
    m_text = QString();
    m_borrowed = false;
    append(text);
}

void GrowingText::adopt(QString text)
{
    m_text = std::move(text);
    m_borrowed = false;
}

void GrowingText::borrow(QString text)
{
    m_text = std::move(text);
    m_borrowed = true;
}

void GrowingText::clear()
{
    m_text = QString();
    m_borrowed = false;
}

void GrowingText::settle()
{
    if (!m_borrowed && m_text.data_ptr().d_ptr() && !m_text.data_ptr().isShared())
        m_text.squeeze();
}

QString sharedStretch(const QString &text, qsizetype from, qsizetype length)
{
    from = std::clamp<qsizetype>(from, 0, text.size());
    length = std::clamp<qsizetype>(length, 0, text.size() - from);
    if (length == 0)
        return QString();
    if (!text.data_ptr().d)
        return text.sliced(from, length);
    QString::DataPointer shared = text.data_ptr();
    shared.ptr += from;
    shared.size = length;
    return QString(std::move(shared));
}

QString GrowingText::slice(qsizetype from, qsizetype length) const { return sharedStretch(m_text, from, length); }

bool GrowingText::isKnownGrowth(const QString &next, const QString &previous)
{
    if (next.size() < previous.size())
        return false;
    if (previous.isEmpty())
        return true;
    // Raw data has no owner that keeps it from changing.
    return next.constData() == previous.constData() && previous.data_ptr().d != nullptr &&
        next.data_ptr().d != nullptr;
}

} // namespace tandro

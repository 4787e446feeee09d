// A text that grows at its end, held once and appended in place while copies of it are read.
#pragma once

#include <QString>
#include <QStringView>

namespace tandro {

// Characters [from, from + length) of `text`, clamped to it, sharing its
// characters when it owns them (copied when it is raw data).
QString sharedStretch(const QString &text, qsizetype from, qsizetype length);

// A text that grows at its end and hands out copies of itself that share its
// characters: text() and slice() copy no character. Every copy sees a
// beginning of the text (or a stretch of it) that never changes again: an
// append writes only past the end of the text, so past the end of every copy,
// into room the string keeps ahead. Only when that room runs out do the
// characters move, to a string with room for twice the text (and, once the
// text is long, room for tens of millions of characters more: address space
// that costs no memory until it is written), so that a long answer moves at
// most once or twice while copies are held.
//
// The text itself ends in a null character; a copy shorter than the text does
// not (its next character follows it): read copies by their size, as
// QStringView does, never as null-terminated strings.
class GrowingText {
public:
    GrowingText() = default;
    GrowingText(const GrowingText &) = delete;
    GrowingText &operator=(const GrowingText &) = delete;
    GrowingText(GrowingText &&) noexcept = default;
    GrowingText &operator=(GrowingText &&) noexcept = default;

    void append(QStringView more);
    // Starts a new text; copies handed out keep theirs.
    void assign(QStringView text);
    // Starts a new text held in `text` itself, its characters not copied.
    void adopt(QString text);
    // Starts a new text that reads `text`, a stretch of characters someone
    // else holds, without copying them: the first append copies them into a
    // string of its own, so nothing is ever written past the stretch's end.
    void borrow(QString text);
    void clear();
    // Gives back the room kept ahead when no copy shares the characters, for
    // a text that has stopped growing; it may still grow afterwards.
    void settle();

    const QString &text() const { return m_text; }
    qsizetype size() const { return m_text.size(); }
    // Characters [from, from + length) of the text, clamped to it, sharing
    // its characters.
    QString slice(qsizetype from, qsizetype length) const;

    // The room kept ahead, in characters, once the text is past
    // `longText`: moving a text that long while copies are held would stall
    // the thread that appends.
    static constexpr qsizetype longText = 256 * 1024;
    static constexpr qsizetype roomAhead = 32 * 1024 * 1024;

    // Whether `next` is sure to be `previous` followed by more (or the same),
    // without comparing them: both share their first character, so they are
    // copies of one string, whose characters no one changes while a copy
    // shares them. False when that is not known, not that it is not so: the
    // caller then compares them.
    static bool isKnownGrowth(const QString &next, const QString &previous);

private:
    QString m_text;
    // The characters are borrowed (borrow()): whatever follows them is not
    // this text's room.
    bool m_borrowed = false;
};

} // namespace tandro

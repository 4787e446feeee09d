// How a message text is split into runs and @-mentions, finding them once per text.
#include "ui/common/MentionStyledText.h"

#include <QTextBoundaryFinder>

#include <unicode/uregex.h>

#include <memory>
#include <optional>

namespace tandro::ui {

namespace {

struct RegexCloser {
    void operator()(URegularExpression *regex) const { uregex_close(regex); }
};

// The finder reads the whole text when made: one serves every mention.
bool onCharacterBoundaries(QTextBoundaryFinder &finder, qsizetype start, qsizetype end)
{
    finder.setPosition(start);
    if (!finder.isAtBoundary())
        return false;
    finder.setPosition(end);
    return finder.isAtBoundary();
}

// Where the mentions of a text are, in order: [start, end) each.
QList<std::pair<qsizetype, qsizetype>> mentionRanges(const QString &text)
{
    static const char16_t pattern[] = u"@[\\w.-]+";
    UErrorCode status = U_ZERO_ERROR;
    // Compiled once per thread (a message list asks once per user message);
    // setting the text resets it.
    thread_local const std::unique_ptr<URegularExpression, RegexCloser> compiled(
        uregex_open(pattern, -1, 0, nullptr, &status));
    if (!compiled)
        return {};
    URegularExpression *regex = compiled.get();
    uregex_setText(regex, reinterpret_cast<const UChar *>(text.utf16()), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status))
        return {};

    QList<std::pair<qsizetype, qsizetype>> ranges;
    std::optional<QTextBoundaryFinder> graphemes;
    while (uregex_findNext(regex, &status) && U_SUCCESS(status)) {
        const qsizetype start = uregex_start(regex, 0, &status);
        const qsizetype end = uregex_end(regex, 0, &status);
        if (U_FAILURE(status))
            break;
        if (!graphemes)
            graphemes.emplace(QTextBoundaryFinder::Grapheme, text);
        if (onCharacterBoundaries(*graphemes, start, end))
            ranges.append({start, end});
    }
    return ranges;
}

} // namespace

QList<TextPart> mentionParts(const QString &text)
{
    QList<TextPart> parts;
    qsizetype cursor = 0;
    for (const auto &[start, end] : mentionRanges(text)) {
        if (cursor < start)
            parts.append({text.sliced(cursor, start - cursor), false});
        parts.append({text.sliced(start, end - start), true});
        cursor = end;
    }
    if (cursor < text.size() || parts.isEmpty())
        parts.append({text.sliced(cursor), false});
    return parts;
}

StyledText mentionStyledText(const QString &text, DynamicColor textColor, DynamicColor mentionColor)
{
    // The runs over the text itself, shared: a long message is not copied
    // a piece at a time.
    StyledText styled;
    styled.text = text;
    const auto ranges = mentionRanges(text);
    styled.runs.reserve(2 * ranges.size() + 1);
    qsizetype cursor = 0;
    const auto run = [&styled](qsizetype start, qsizetype end, DynamicColor color, std::optional<QFont::Weight> weight) {
        styled.runs.append({static_cast<int>(start), static_cast<int>(end - start), color, weight});
    };
    for (const auto &[start, end] : ranges) {
        if (cursor < start)
            run(cursor, start, textColor, std::nullopt);
        run(start, end, mentionColor, QFont::Medium);
        cursor = end;
    }
    if (cursor < text.size() || styled.runs.isEmpty())
        run(cursor, text.size(), textColor, std::nullopt);
    return styled;
}

MentionStyledText::MentionStyledText(const QString &text, DynamicColor textColor, DynamicColor mentionColor,
                                     QWidget *parent)
    : StyledTextView(mentionStyledText(text, textColor, mentionColor), parent)
{
}

} // namespace tandro::ui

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

} // namespace

QList<TextPart> mentionParts(const QString &text)
{
    const QList<TextPart> whole{{text, false}};
    static const char16_t pattern[] = u"@[\\w.-]+";
    UErrorCode status = U_ZERO_ERROR;
    // Compiled once per thread (a message list asks once per user message);
    // setting the text resets it.
    thread_local const std::unique_ptr<URegularExpression, RegexCloser> compiled(
        uregex_open(pattern, -1, 0, nullptr, &status));
    if (!compiled)
        return whole;
    URegularExpression *regex = compiled.get();
    uregex_setText(regex, reinterpret_cast<const UChar *>(text.utf16()), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status))
        return whole;

    QList<TextPart> parts;
    qsizetype cursor = 0;
    std::optional<QTextBoundaryFinder> graphemes;
    while (uregex_findNext(regex, &status) && U_SUCCESS(status)) {
        const qsizetype start = uregex_start(regex, 0, &status);
        const qsizetype end = uregex_end(regex, 0, &status);
        if (U_FAILURE(status))
            break;
        if (!graphemes)
            graphemes.emplace(QTextBoundaryFinder::Grapheme, text);
        if (!onCharacterBoundaries(*graphemes, start, end))
            continue;
        if (cursor < start)
            parts.append({text.sliced(cursor, start - cursor), false});
        parts.append({text.sliced(start, end - start), true});
        cursor = end;
    }
    if (cursor < text.size())
        parts.append({text.sliced(cursor), false});
    else if (parts.isEmpty())
        return whole;
    return parts;
}

StyledText mentionStyledText(const QString &text, DynamicColor textColor, DynamicColor mentionColor)
{
    StyledText styled;
    for (const TextPart &part : mentionParts(text)) {
        if (part.isMention)
            styled.append(part.text, mentionColor, QFont::Medium);
        else
            styled.append(part.text, textColor);
    }
    return styled;
}

MentionStyledText::MentionStyledText(const QString &text, DynamicColor textColor, DynamicColor mentionColor,
                                     QWidget *parent)
    : StyledTextView(mentionStyledText(text, textColor, mentionColor), parent)
{
}

} // namespace tandro::ui

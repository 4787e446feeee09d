#include "ui/chat/MarkdownLineSplit.h"

#include "base/Text.h"

#include <algorithm>

namespace tandro::ui::markdown_text {

namespace {

// Whether `rest` renders as the end of `whole` does, and if so the rest of
// `whole`'s rendering, before it: the two then show exactly what `whole` shows.
std::optional<AttributedString> renderingBefore(const AttributedString &whole, const AttributedString &rest)
{
    const qsizetype at = whole.text.size() - rest.text.size();
    if (at < 0 || QStringView(whole.text).sliced(at) != QStringView(rest.text))
        return std::nullopt;
    AttributedString first{whole.text.first(at), {}};
    qsizetype next = 0;
    for (const AttributedString::Run &run : whole.runs) {
        const qsizetype end = run.start + run.length;
        if (run.start < at)
            first.runs.append({run.start, std::min(end, at) - run.start, run.styles, run.link});
        if (end <= at)
            continue;
        // The runs from `at` on, cut there, are those of `rest`.
        AttributedString::Run moved = run;
        moved.start = std::max(run.start, at) - at;
        moved.length = end - at - moved.start;
        if (next >= rest.runs.size() || !(rest.runs[next] == moved))
            return std::nullopt;
        ++next;
    }
    if (next != rest.runs.size())
        return std::nullopt;
    return first;
}

// A few points are tried, from the end back: a space inside a link's text
// or emphasis does not split, one before the link may.
constexpr int kLineSplitTries = 5;

} // namespace

std::optional<LineSplit> splitLongLine(const QString &tail)
{
    if (tail.size() <= kLongMarkdownTail)
        return std::nullopt;
    try {
        const AttributedString whole = renderInlineMarkdown(tail);
        qsizetype last = tail.size() - kLineLookahead;
        for (int tries = 0; tries < kLineSplitTries && last > tail.size() / 4; ++tries) {
            qsizetype at = -1;
            for (qsizetype i = last; i > last / 2; --i) {
                if (tail[i - 1] == u' ' || tail[i - 1] == u'\t') {
                    at = i;
                    break;
                }
            }
            if (at < 0)
                at = tail[last].isLowSurrogate() ? last - 1 : last;
            // Only the rest is rendered on its own: the part before it is
            // shown as the whole renders it, never rendered again.
            AttributedString rest = renderInlineMarkdown(tail.sliced(at));
            if (std::optional<AttributedString> first = renderingBefore(whole, rest))
                return LineSplit{at, std::move(*first), std::move(rest)};
            // Farther back each time: past a link's text or a run of
            // emphasis that holds the space just tried.
            last = at - 1 - (qsizetype(16) << (2 * tries));
        }
        return std::nullopt;
    } catch (const MarkdownError &) {
        return std::nullopt; // not valid Unicode: the tail stays whole, as plain text
    }
}

BoundedRendering withBoundedMarks(AttributedString rendering, qsizetype marksBefore)
{
    BoundedRendering bounded;
    // Most text has no run of marks that long: nothing is copied.
    std::vector<text::FoldedMarks> whole;
    text::withBoundedMarks(rendering.text, &whole, marksBefore);
    if (whole.empty()) {
        bounded.rendering = std::move(rendering);
        return bounded;
    }
    // Each run on its own, the marks that end one counted into the next.
    AttributedString &out = bounded.rendering;
    out.text.reserve(rendering.text.size());
    // Text between runs (none in a rendering that covers its text) is
    // carried as it is, outside every run.
    QList<std::pair<AttributedString::Run, bool>> pieces;
    qsizetype covered = 0;
    for (const AttributedString::Run &run : rendering.runs) {
        if (run.start > covered)
            pieces.append({AttributedString::Run{covered, run.start - covered, {}, {}}, false});
        pieces.append({run, true});
        covered = std::max(covered, run.start + run.length);
    }
    if (covered < rendering.text.size())
        pieces.append({AttributedString::Run{covered, rendering.text.size() - covered, {}, {}}, false});
    for (const auto &piece : pieces) {
        const AttributedString::Run &run = piece.first;
        const bool isRun = piece.second;
        const QString text = rendering.text.sliced(run.start, run.length);
        std::vector<text::FoldedMarks> folds;
        const QString shown = text::withBoundedMarks(text, &folds, marksBefore);
        qsizetype from = 0;
        const auto append = [&](qsizetype to) {
            if (to > from && isRun)
                out.runs.append({out.text.size(), to - from, run.styles, run.link});
            out.text += QStringView(shown).sliced(from, to - from);
            from = to;
        };
        for (const text::FoldedMarks &fold : folds) {
            append(fold.at);
            bounded.folds.append({out.text.size(), fold.length, text.sliced(fold.hiddenFrom, fold.hiddenLength)});
            append(fold.at + fold.length);
        }
        append(shown.size());
        const qsizetype trailing = text::trailingMarks(text, text::kShownMarksPerCluster + 1);
        marksBefore = trailing == text.size() ? marksBefore + trailing : trailing;
    }
    return bounded;
}

} // namespace tandro::ui::markdown_text

// How a long streamed markdown line is split where its rendering stays the same on either side.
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
            if (at < 0) {
                // Inside a word: never inside an emoji (a family, a flag,
                // a skin tone) or a surrogate pair.
                at = last;
                for (int back = 0; back < 64 && text::splitsCluster(tail, at); ++back)
                    --at;
                if (text::splitsCluster(tail, at))
                    at = tail[last].isLowSurrogate() ? last - 1 : last;
            }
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

namespace tandro::ui::markdown_text {

namespace {

// The prose view's tab stops lie 80 pixels apart: about 20 spaces.
constexpr qsizetype kTabColumns = 20;

// Where each line's indentation past kShownIndent columns begins, and its end.
QList<std::pair<qsizetype, qsizetype>> deepIndents(QStringView text, bool atLineStart)
{
    QList<std::pair<qsizetype, qsizetype>> found;
    qsizetype line = atLineStart ? 0 : text.indexOf(u'\n');
    if (!atLineStart && line >= 0)
        ++line;
    while (line >= 0 && line < text.size()) {
        qsizetype columns = 0;
        qsizetype kept = -1;
        qsizetype at = line;
        for (; at < text.size() && (text[at] == u' ' || text[at] == u'\t'); ++at) {
            columns = text[at] == u'\t' ? (columns / kTabColumns + 1) * kTabColumns : columns + 1;
            if (kept < 0 && columns > kShownIndent - 1)
                kept = at;
        }
        if (kept >= 0 && columns > kShownIndent)
            found.append({kept, at});
        line = text.indexOf(u'\n', at);
        if (line >= 0)
            ++line;
    }
    return found;
}

} // namespace

BoundedRendering withBoundedText(AttributedString rendering, qsizetype marksBefore, bool atLineStart)
{
    const QList<std::pair<qsizetype, qsizetype>> indents = deepIndents(rendering.text, atLineStart);
    if (indents.isEmpty())
        return withBoundedMarks(std::move(rendering), marksBefore);
    // The indentation first: each label a run of its own, in the styles of
    // the run it begins in; the runs it hides drop out.
    AttributedString shallow;
    shallow.text.reserve(rendering.text.size());
    QList<MarkFold> indentFolds;
    qsizetype copied = 0;
    // Runs cover the text in order: those of a stretch are found from the
    // first that reaches past the stretch before.
    qsizetype next = 0;
    const auto copyRuns = [&](qsizetype from, qsizetype to) {
        while (next < rendering.runs.size() && rendering.runs[next].start + rendering.runs[next].length <= from)
            ++next;
        for (qsizetype i = next; i < rendering.runs.size() && rendering.runs[i].start < to; ++i) {
            const AttributedString::Run &run = rendering.runs[i];
            const qsizetype start = std::max(run.start, from);
            const qsizetype end = std::min(run.start + run.length, to);
            if (start < end)
                shallow.runs.append({start - from + shallow.text.size(), end - start, run.styles, run.link});
        }
        shallow.text += QStringView(rendering.text).sliced(from, to - from);
    };
    for (const auto &[from, to] : indents) {
        copyRuns(copied, from);
        while (next < rendering.runs.size() && rendering.runs[next].start + rendering.runs[next].length <= from)
            ++next;
        AttributedString::Run style;
        if (next < rendering.runs.size() && rendering.runs[next].start <= from)
            style = rendering.runs[next];
        // Mostly spaces: counted, not copied.
        const QStringView hidden = QStringView(rendering.text).sliced(from, to - from);
        const bool spaces = !hidden.contains(u'\t');
        indentFolds.append({shallow.text.size(), 1, spaces ? QString() : hidden.toString(), true, spaces ? hidden.size() : 0});
        shallow.runs.append({shallow.text.size(), 1, style.styles, style.link});
        shallow.text += u' ';
        copied = to;
    }
    copyRuns(copied, rendering.text.size());
    BoundedRendering bounded = withBoundedMarks(std::move(shallow), marksBefore);
    if (bounded.folds.isEmpty()) {
        bounded.folds = std::move(indentFolds);
        return bounded;
    }
    // The indentation's labels move by what the marks' labels before them
    // took away; both lists in order.
    QList<MarkFold> folds;
    folds.reserve(bounded.folds.size() + indentFolds.size());
    qsizetype shift = 0;
    auto mark = bounded.folds.begin();
    for (MarkFold &fold : indentFolds) {
        for (; mark != bounded.folds.end() && mark->at + shift < fold.at; ++mark) {
            shift += mark->hiddenLength() - mark->length;
            folds.append(std::move(*mark));
        }
        fold.at -= shift;
        folds.append(std::move(fold));
    }
    for (; mark != bounded.folds.end(); ++mark)
        folds.append(std::move(*mark));
    bounded.folds = std::move(folds);
    return bounded;
}

} // namespace tandro::ui::markdown_text

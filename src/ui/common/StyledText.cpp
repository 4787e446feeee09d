// How a styled text's runs become text-layout formats for a range in an appearance.
#include "ui/common/StyledText.h"

#include <algorithm>

namespace tandro::ui {

void StyledText::append(const QString &piece, DynamicColor color, std::optional<QFont::Weight> weight)
{
    runs.append({static_cast<int>(text.size()), static_cast<int>(piece.size()), color, weight});
    text += piece;
}

QList<QTextLayout::FormatRange> StyledText::formats(Appearance appearance, int from, int to) const
{
    QList<QTextLayout::FormatRange> result;
    // Only the runs over the range: a view that lays out a long text in
    // pieces does not go through all of them for each piece.
    const auto first = std::upper_bound(runs.cbegin(), runs.cend(), from,
                                        [](int start, const StyledRun &run) { return start < run.start + run.length; });
    const StyledRun *previous = nullptr;
    for (auto run = first; run != runs.cend() && run->start < to; ++run) {
        const int begin = std::max(run->start, from);
        const int end = std::min(run->start + run->length, to);
        if (end <= begin)
            continue;
        if (previous && previous->color == run->color && previous->weight == run->weight &&
            result.constLast().start + result.constLast().length == begin - from) {
            result.last().length += end - begin;
            continue;
        }
        QTextLayout::FormatRange range;
        range.start = begin - from;
        range.length = end - begin;
        range.format.setForeground(run->color.resolve(appearance));
        if (run->weight)
            range.format.setFontWeight(*run->weight);
        result.append(range);
        previous = &*run;
    }
    return result;
}

} // namespace tandro::ui

#include "ui/common/StyledText.h"

namespace tandro::ui {

void StyledText::append(const QString &piece, DynamicColor color, std::optional<QFont::Weight> weight)
{
    runs.append({static_cast<int>(text.size()), static_cast<int>(piece.size()), color, weight});
    text += piece;
}

QList<QTextLayout::FormatRange> StyledText::formats(Appearance appearance) const
{
    QList<QTextLayout::FormatRange> result;
    result.reserve(runs.size());
    for (const StyledRun &run : runs) {
        if (run.length == 0)
            continue;
        QTextLayout::FormatRange range;
        range.start = run.start;
        range.length = run.length;
        range.format.setForeground(run.color.resolve(appearance));
        if (run.weight)
            range.format.setFontWeight(*run.weight);
        result.append(range);
    }
    return result;
}

} // namespace tandro::ui

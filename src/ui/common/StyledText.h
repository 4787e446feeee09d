// Text with coloured runs and no font of its own, always shown verbatim.
#pragma once

#include "ui/common/Theme.h"

#include <QTextLayout>

#include <limits>
#include <optional>

namespace tandro::ui {

// One run of a styled text: a colour and, optionally, a weight of its own.
struct StyledRun {
    int start = 0;
    int length = 0;
    DynamicColor color;
    std::optional<QFont::Weight> weight;

    friend bool operator==(const StyledRun &, const StyledRun &) = default;
};

// Text with coloured runs and no font of its own: the view that shows it sets
// the font. The text is always shown verbatim, never read as markup.
struct StyledText {
    QString text;
    QList<StyledRun> runs;

    void append(const QString &piece, DynamicColor color, std::optional<QFont::Weight> weight = std::nullopt);
    // The runs over [from, to) as text-layout formats for an appearance,
    // placed from `from` on (the view's font applies to all of them; a run's
    // own weight replaces only the weight). Neighbouring runs that look the
    // same give one format. The runs are in the order of the text.
    QList<QTextLayout::FormatRange> formats(Appearance appearance, int from = 0,
                                            int to = std::numeric_limits<int>::max()) const;

    friend bool operator==(const StyledText &, const StyledText &) = default;
};

} // namespace tandro::ui

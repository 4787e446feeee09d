// Where a long paragraph of a styled text view is cut so that it lays out and reads as if whole.
#pragma once

#include <QString>
#include <QStringView>

// Where a long paragraph of a StyledTextView is cut into pieces.
namespace tandro::ui::text_pieces {

// How far around a cut a place where a line may break is looked for.
inline constexpr int kCutWindow = 256;

// Whether a line may break at `at` (a line's end there is one the whole
// paragraph could have).
bool breaksAt(const QString &text, int paragraphStart, int paragraphEnd, int at);

// Whether a paragraph read in one direction holds text that is read in the
// other (or numbers, laid out left to right in a right-to-left paragraph),
// or marks that set a direction: its lines are not in one order throughout.
bool mixesDirections(QStringView paragraph, bool rightToLeft);

struct Cut {
    int at = 0;
    // A line may break there.
    bool atBreak = false;
    // The piece after it may go on the line the piece before ends on.
    bool carries = true;
};

// Where a paragraph is cut near `at` (after `from`): the last place at or
// before it where a line may break, else the last place between two
// characters. In a paragraph of both directions (`mixed`), a place between
// letters of its own direction is looked for first; a piece cut elsewhere
// starts a line of its own.
Cut cutNear(const QString &text, int from, int at, int paragraphEnd, bool mixed, bool rightToLeft);

} // namespace tandro::ui::text_pieces

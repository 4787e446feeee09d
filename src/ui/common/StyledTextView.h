// A styled text as one wrapping, selectable paragraph flow, a long paragraph held cut at line-break places.
#pragma once

#include "ui/common/SelectableRows.h"
#include "ui/common/StyledText.h"

#include <list>
#include <optional>
#include <vector>

namespace tandro::ui {

// A styled text as one paragraph flow in the widget's font: wraps to the
// width, keeps line feeds, selectable with the mouse unless turned off. The
// text is shown verbatim, never read as markup.
//
// A paragraph longer than kPieceLength characters is held in pieces cut at
// places a line may break; each piece's first line goes on from where the
// last line of the piece before it ends, so the pieces wrap as the whole
// paragraph does (a right-to-left paragraph's from the right, its lines
// starting at the right edge; a piece cut inside text read the other way
// starts a line of its own). What is laid out at a width is kept for its height,
// painting and the mouse; a new layout is made only for a new width, font or
// text. A text longer than kLazyLength characters (or of many lines) lays
// out only the pieces near the part shown: the others hold a height
// estimated from their characters, and what a piece laid out gains or loses
// against its estimate is taken from the estimates on its side of the part
// shown; the line at the top of the view is then put back where it was, so
// what is read keeps its place while any estimate is left above it.
class StyledTextView : public SelectableRows {
    Q_OBJECT
public:
    static constexpr int kPieceLength = 2048;
    static constexpr int kLazyLength = 12 * 1024;

    explicit StyledTextView(StyledText text = {}, QWidget *parent = nullptr);

    void setStyledText(StyledText text);
    const StyledText &styledText() const { return m_text; }
    void setTextSelectable(bool selectable);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // Pieces laid out since the text was set (for tests).
    qsizetype layoutsMade() const { return m_layoutsMade; }
    // Where the lines laid out at the current width start in the text, in
    // order (for tests); the pieces not laid out have none.
    QList<int> laidOutLineStarts() const;
    // Those lines' starts with their tops in the view (for tests).
    QList<std::pair<int, qreal>> laidOutLines() const;

protected:
    int rowCount() const override { return static_cast<int>(m_pieces.size()); }
    QString rowText(int row) const override;
    bool rowContinuesLine(int row) const override;
    int rowAt(qreal y) const override;
    QPointF rowOrigin(int row) const override;
    std::unique_ptr<QTextLayout> makeRowLayout(int row) const override;
    QTextLayout *rowLayout(int row) const override;
    std::optional<Position> positionAt(QPointF point) const override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    // A row: a paragraph, or a piece of a long one.
    struct Piece {
        int start = 0;
        int length = 0;
        // Goes on the line of the piece before (a piece after the first of
        // its paragraph).
        bool continues = false;
        // Starts where a line may break (not inside a word too long to cut
        // elsewhere).
        bool atBreak = true;
        // Its first line may go on that line (it is not cut inside text
        // read in the other direction than its paragraph).
        bool carries = true;
        bool rightToLeft = false;
    };
    // A piece at one width: laid out, or an estimate.
    struct Placed {
        std::unique_ptr<QTextLayout> layout;
        // What the piece adds to the height: its lines, less the one it goes
        // on from.
        qreal height = 0;
        bool measured = false;
        // How far in from the side its paragraph starts on (the left, or the
        // right when it reads right to left) its first line was asked to
        // start (0: a line of its own) and its last line ends, and how tall
        // that line is.
        qreal startX = 0;
        qreal endX = 0;
        qreal lastLineHeight = 0;
    };
    struct Flow {
        qreal width = 0;
        std::vector<Placed> placed;
        std::vector<qreal> tops;
        // tops holds the places of the pieces before this one.
        size_t topsValid = 0;
        qreal height = 0;
        // What laid-out pieces showed at this width: the lines they start,
        // the characters on them and their height.
        double measuredChars = 0;
        double measuredLines = 0;
        double measuredHeight = 0;
        // Characters of the pieces that hold a layout.
        qsizetype keptChars = 0;
        // The height last told for this width (heightForWidth).
        int reported = -1;
    };
    // A piece laid out, not yet placed in its flow: with the lines it
    // starts, and the characters on them.
    struct Made {
        Placed placed;
        int newLines = 0;
        int onNewLines = 0;
    };

    bool isLazy() const;
    Flow &flow(qreal width) const;
    Flow &shownFlow() const { return flow(width()); }
    std::pair<double, qreal> estimateScale(const Flow &flow) const;
    qreal estimatedHeight(int row, std::pair<double, qreal> scale) const;
    qreal requiredStartX(const Flow &flow, int row) const;
    bool isCurrent(const Flow &flow, int row) const;
    Made makeLayout(const Flow &flow, int row) const;
    void layOut(Flow &flow, int row, qreal steady) const;
    void takeUp(Flow &flow, int row, qreal delta, bool above) const;
    void refreshTops(Flow &flow) const;
    int pieceAt(const Flow &flow, qreal y) const;
    void layOutWithin(Flow &flow, qreal top, qreal bottom, qreal steady) const;
    // The line at y, laid out: where it starts in the text and its top.
    std::optional<std::pair<int, qreal>> lineHeld(const Flow &flow, qreal y) const;
    // Moves the line that holds a character back to the top it had.
    void holdLine(Flow &flow, std::pair<int, qreal> held) const;
    void keepFewLayouts(Flow &flow, int row) const;
    void noteHeight() const;
    void relayout();

    StyledText m_text;
    std::vector<Piece> m_pieces;
    bool m_selectable = true;
    bool m_lazy = false;
    mutable std::list<Flow> m_flows;
    mutable std::optional<qreal> m_widest;
    mutable qsizetype m_layoutsMade = 0;
    mutable bool m_heightNotePending = false;
};

} // namespace tandro::ui

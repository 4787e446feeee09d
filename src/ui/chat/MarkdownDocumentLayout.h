// The layout of the prose view's document: blocks stacked without margins, only those near the view laid out.
#pragma once

#include <QAbstractTextDocumentLayout>

#include <optional>
#include <vector>

class QTextBlock;

namespace tandro::ui {

// The layout of a MarkdownTextView's document: its blocks (paragraphs, and
// the pieces a long paragraph is held in) one under the other, without
// margins, lines as tall as their font's line spacing rounded up, as the
// plain document layout stacks them.
//
// A short document is laid out as it changes. In a long one (more than
// kLazyLength characters) a changed block only gets a height estimated from
// its characters and the width, and is laid out when asked (layOutWithin,
// or when it is drawn, hit or its place is asked for): a long line opened
// again shapes only the pieces near the view, and a new width lays out only
// those again. A MarkdownTextView takes it once its text passes
// kLazyLength characters; a shorter one keeps the plain document layout.
// A document known to grow long (a long line opened a piece a turn) is laid
// out lazily from its first piece on (setLazy).
class MarkdownDocumentLayout final : public QAbstractTextDocumentLayout {
    Q_OBJECT
public:
    static constexpr int kLazyLength = 12 * 1024;

    explicit MarkdownDocumentLayout(QTextDocument *document);

    void draw(QPainter *painter, const PaintContext &context) override;
    int hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame *frame) const override;
    QRectF blockBoundingRect(const QTextBlock &block) const override;

    // A laid-out line: the document position it starts at and its y.
    struct Line {
        int position = 0;
        qreal y = 0;
    };
    // The laid-out line at y; none where the block there is not laid out.
    std::optional<Line> lineAt(qreal y) const;
    // Lays out the blocks that meet [top, bottom) that are not laid out.
    // What a block's height gains or loses against its estimate is taken
    // from blocks not laid out on the side away from `steady` (the top of
    // the view; a block that begins above it counts as above), so what lies
    // between keeps its place; the document's height changes only by what
    // they cannot take. The line starting at `held` (the one read at the
    // top of the view, found before the blocks around it were cut again) is
    // then put back at its y by the estimates above it, the block it is in
    // wrapped anew included.
    void layOutWithin(qreal top, qreal bottom, qreal steady, std::optional<Line> held = std::nullopt);
    bool isLaidOut(const QTextBlock &block) const;
    // Lets go of the lines and shaped glyphs of the blocks laid out wholly
    // outside [top, bottom): a long text keeps its lines near the view only.
    // Such a block keeps the height it was laid out at (it is laid out
    // again, to the same height, when it comes near).
    void releaseOutside(qreal top, qreal bottom);
    // The block at y and where a block begins, as laid out or estimated.
    int blockIndexAt(qreal y) const;
    qreal blockTop(int index) const;
    // Blocks laid out since the document was made (for tests).
    qsizetype layoutsMade() const { return m_layoutsMade; }
    bool isLazy() const;
    // Lazy however short the document is, until set back.
    void setLazy(bool lazy) { m_lazy = lazy; }

protected:
    void documentChanged(int from, int removed, int added) override;
    // An emoji's object stands on the baseline as the text's glyphs do: the
    // font's ascent above it, its descent below.
    void resizeInlineObject(QTextInlineObject item, int position, const QTextFormat &format) override;

private:
    struct Entry {
        qreal height = 0;
        bool laidOut = false;
        // The height is the block's own at this width, not an estimate.
        bool measured = false;
    };
    qreal width() const;
    qreal estimatedHeight(int length) const;
    qreal lineHeight() const;
    // Lays the block out; its new height is taken up as layOutWithin says.
    void layOut(const QTextBlock &block, int index, qreal steady) const;
    void takeUp(int index, qreal delta, bool above) const;
    void holdLine(const Line &held) const;
    void refreshTops() const;
    int blockAt(qreal y) const;
    void emitSizeIfChanged() const;

    mutable std::vector<Entry> m_entries;
    mutable std::vector<qreal> m_tops;
    // m_tops holds the places of the blocks before this one.
    mutable size_t m_topsValid = 0;
    mutable qreal m_height = 0;
    mutable qreal m_reportedHeight = -1;
    // What laid-out blocks showed at this width: characters and lines.
    mutable double m_measuredChars = 0;
    mutable double m_measuredLines = 0;
    qreal m_width = -1;
    // The range last laid out: a block asked for there is laid out.
    qreal m_nearTop = 0;
    qreal m_nearBottom = 0;
    mutable qsizetype m_layoutsMade = 0;
    mutable bool m_inDraw = false;
    bool m_lazy = false;
};

} // namespace tandro::ui

#pragma once

#include "ui/common/SelectableRows.h"
#include "ui/common/StyledText.h"

#include <deque>
#include <optional>

namespace tandro::ui {

// A styled text as one paragraph flow in the widget's font: wraps to the
// width, keeps line feeds, selectable with the mouse unless turned off. The
// text is shown verbatim, never read as markup.
class StyledTextView : public SelectableRows {
    Q_OBJECT
public:
    explicit StyledTextView(StyledText text = {}, QWidget *parent = nullptr);

    void setStyledText(StyledText text);
    const StyledText &styledText() const { return m_text; }
    void setTextSelectable(bool selectable);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    int rowCount() const override { return static_cast<int>(m_paragraphs.size()); }
    QString rowText(int row) const override;
    int rowAt(qreal y) const override;
    QPointF rowOrigin(int row) const override;
    std::unique_ptr<QTextLayout> makeRowLayout(int row) const override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    struct Paragraph {
        int start = 0;
        int length = 0;
    };
    std::unique_ptr<QTextLayout> layoutParagraph(int row, qreal width) const;
    const std::vector<qreal> &tops(qreal width) const;
    void relayout();

    StyledText m_text;
    QList<Paragraph> m_paragraphs;
    bool m_selectable = true;
    mutable std::deque<std::pair<qreal, std::vector<qreal>>> m_topsByWidth;
    mutable std::optional<qreal> m_widest;
};

} // namespace tandro::ui

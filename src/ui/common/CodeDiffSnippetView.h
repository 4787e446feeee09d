// A file change as diff rows (sign, number, coloured line) in the snippet frame; collapsed, three rows.
#pragma once

#include "model/ChangeSet.h"
#include "ui/common/SelectableRows.h"
#include "ui/common/SnippetChrome.h"

namespace tandro::ui {

class SnippetHeader;

// The rows of a diff: sign, number, rule and the coloured line on its band.
class DiffRowsView final : public SelectableRows {
    Q_OBJECT
public:
    static constexpr int rowHeight = 24;

    DiffRowsView(QList<DiffLine> rows, qint64 startingLine, int padding, QWidget *parent = nullptr);

    int displayedRowCount() const { return static_cast<int>(m_rows.size()); }
    // The number shown beside the displayed row.
    qint64 rowNumber(int row) const;
    static QString sign(DiffLineType type);
    static DynamicColor signColor(DiffLineType type);
    static DynamicColor bandColor(DiffLineType type);
    // Geometry of a row, for hit tests and checks.
    QRectF bandRect(int row) const;
    qreal ruleX() const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    int rowCount() const override { return displayedRowCount(); }
    QString rowText(int row) const override { return m_rows.at(row).content; }
    int rowAt(qreal y) const override;
    QPointF rowOrigin(int row) const override;
    std::unique_ptr<QTextLayout> makeRowLayout(int row) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    QList<DiffLine> m_rows;
    qint64 m_startingLine;
    int m_padding;
    QFont m_codeFont;
    QFont m_signFont;
    qreal m_numberWidth = 35;
};

// The lines of one file change as diff rows, in the snippet frame with its
// header ("Swift" and Copy); collapsed it shows the first three rows only,
// without header, padding, corners or outline. Copy puts the content of every
// line (all of them, removed ones too) on the clipboard, one per line.
class CodeDiffSnippetView final : public SnippetFrame {
    Q_OBJECT
public:
    CodeDiffSnippetView(QList<DiffLine> diffLines, qint64 startingLine, bool isCollapsed, bool showHeader,
                        Clock &clock = Clock::system(), QWidget *parent = nullptr);

    QString copyText() const;
    SnippetHeader *header() const { return m_header; }
    DiffRowsView *rows() const { return m_rows; }

private:
    QList<DiffLine> m_diffLines;
    SnippetHeader *m_header = nullptr;
    DiffRowsView *m_rows = nullptr;
};

} // namespace tandro::ui

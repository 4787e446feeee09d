// The body of a code snippet: line numbers beside coloured, wrapping lines, only the visible rows laid out.
#pragma once

#include "model/ChangeSet.h"
#include "ui/common/SelectableRows.h"
#include "ui/common/SnippetChrome.h"

#include <vector>

namespace tandro::ui {

class CodeDiffSnippetView;
class SnippetHeader;

// The body of a code snippet: a column of line numbers and a column of
// coloured lines. Each number sits on the first row of its line, so a long
// line that wraps pushes the following numbers down with its code. Only the
// rows in view are laid out and painted, so a file of many thousands of
// lines opens and scrolls at once.
class CodeLinesView final : public SelectableRows {
    Q_OBJECT
public:
    static constexpr int entrySpacing = 4;

    CodeLinesView(QStringList lines, qint64 startingLine, int padding, QWidget *parent = nullptr);

    int lineCount() const { return static_cast<int>(m_lines.size()); }
    QString lineLabel(int index) const { return QString::number(m_startingLine + index); }
    // Visual lines that line `index` takes at the current width.
    int wrappedLineCount(int index) const;
    qreal codeColumnX() const;
    // Where line `index`'s number is drawn, and where its code starts.
    QRectF numberCell(int index) const;
    QPointF lineOrigin(int index) const { return rowOrigin(index); }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    int rowCount() const override { return lineCount(); }
    QString rowText(int row) const override { return m_lines.at(row); }
    int rowAt(qreal y) const override;
    QPointF rowOrigin(int row) const override;
    std::unique_ptr<QTextLayout> makeRowLayout(int row) const override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Geometry {
        qreal codeWidth = -1;
        std::vector<qreal> tops;      // top of each code entry, relative to the column; one extra at the end
        std::vector<int> wraps;       // visual lines of each entry
        qreal codeHeight = 0;
    };
    qreal codeWidthFor(qreal width) const;
    const Geometry &geometryFor(qreal codeWidth) const;
    int measureWraps(const QString &line, qreal width) const;
    // For a line of printable ASCII and tabs in the monospaced font: the lengths
    // of its visual lines at a width, found by arithmetic; empty for any other
    // line, which the text layout wraps itself.
    QList<int> columnWrap(const QString &line, qreal width) const;
    QTextOption textOption() const;

    QStringList m_lines;
    qint64 m_startingLine;
    int m_padding;
    QFont m_codeFont;
    QFont m_numberFont;
    qreal m_codeLineHeight;
    qreal m_numberLineHeight;
    qreal m_advance;
    qreal m_numberWidth = 30;
    // The geometries of the last few widths (layouts ask for more than one).
    mutable std::vector<Geometry> m_geometries;
};

// Read-only source with line numbers and token colouring in a rounded frame,
// with an optional header ("Swift" and Copy). Collapsed it shows the first
// three lines without header, padding, corners or outline. Given diff lines
// (even none) it shows them as a diff snippet instead of the code.
class CodeSnippetView final : public SnippetFrame {
    Q_OBJECT
public:
    CodeSnippetView(QString code, qint64 startingLine, bool isCollapsed, bool showHeader,
                    std::optional<QList<DiffLine>> diffLines = std::nullopt, Clock &clock = Clock::system(),
                    QWidget *parent = nullptr);

    // The lines of a text: split at every line feed (a carriage return before
    // it is dropped); k line feeds give k + 1 lines.
    static QStringList splitLines(const QString &code);

    bool isDiffMode() const { return m_diff != nullptr; }
    QStringList displayedLines() const { return m_displayed; }
    QString copyText() const { return m_code; }
    SnippetHeader *header() const { return m_header; }
    CodeLinesView *lines() const { return m_body; }
    CodeDiffSnippetView *diffView() const { return m_diff; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_code;
    QStringList m_displayed;
    SnippetHeader *m_header = nullptr;
    CodeLinesView *m_body = nullptr;
    CodeDiffSnippetView *m_diff = nullptr;
};

} // namespace tandro::ui

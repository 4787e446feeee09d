// One block of code in a chat message: highlighted or plain, unwrapped and scrolling, selectable.
#pragma once

#include "ui/common/SelectableRows.h"
#include "ui/common/SwiftHighlighter.h"
#include "ui/common/StyledText.h"

#include <QScrollArea>

#include <vector>

// One block of code in a chat message: Swift coloured by the Swift
// highlighter (language "swift" in any case, or a file name ending in
// ".swift"), any other language as plain monospaced text, shown unchanged.
// Lines never wrap: the block scrolls sideways, and its text can be
// selected and copied. Only the rows near the view are converted (the
// characters that draw nothing shown by name), coloured, laid out and
// painted: a block of megabytes costs what its rows in view cost, plus a
// pass over its lines for their count and length.
namespace tandro::ui {

// The text of a code block, painted row by row.
class CodeBlockRows final : public SelectableRows {
    Q_OBJECT
public:
    static constexpr int padding = 12;

    explicit CodeBlockRows(QWidget *parent = nullptr);

    // Replaces the code, coloured as Swift when `swift`. The lines that end
    // within its first `unchanged` characters, which the code shown before
    // has too, keep their place and width: a block that grows measures only
    // its new lines.
    void setCode(const QString &code, bool swift, qsizetype unchanged = 0);
    // The colours follow the appearance: the rows are laid out again.
    void recolour();
    // Takes the code font anew (after a change of the application font):
    // rows, widths and height are measured again. False when it is the same.
    bool followFont();
    const QFont &codeFont() const { return m_font; }
    const QString &code() const { return m_code; }
    // How many lines the last setCode measured (by their length; a line of
    // other than printable ASCII is measured exactly when it is laid out).
    qsizetype linesMeasured() const { return m_linesMeasured; }
    // How many rows were converted, coloured and laid out since the rows
    // were made.
    qsizetype rowsLaidOut() const { return m_rowsLaidOut; }
    // How far into the code rows are coloured when laid out; beyond, they
    // are shown plain until the pass over the code reaches them.
    qsizetype colouredUpTo() const { return m_swift ? m_highlight.passedEnd() : m_code.size(); }
    int lineCount() const { return static_cast<int>(m_lineStarts.size()); }
    // A line as shown: characters that draw nothing by name, no line break.
    QString lineText(int line) const;
    // The line as shown, with its colours.
    StyledText styledLine(int line) const;
    QSize sizeHint() const override;

Q_SIGNALS:
    // A line laid out is wider than the width its length promised.
    void widthGrew();

protected:
    int rowCount() const override { return lineCount(); }
    QString rowText(int row) const override { return lineText(row); }
    // The code as the model wrote it, not the names shown for it.
    QString copiedText(int row, int start, int end) const override;
    int rowAt(qreal y) const override;
    QPointF rowOrigin(int row) const override;
    std::unique_ptr<QTextLayout> makeRowLayout(int row) const override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    qsizetype lineEnd(int line) const;
    // The line's code, without the carriage return before its line feed.
    QString codeLine(int line) const;
    // The line height and the advances of m_font.
    void takeFontMetrics();
    // The width of the lines from `from` on, by their length.
    void measureLines(int from);
    void takeSize();

    QString m_code;
    bool m_swift = false;
    // Colours rows from the nearest line start before them.
    mutable SwiftLinesHighlight m_highlight;
    std::vector<qsizetype> m_lineStarts;
    // The widest of the lines up to each line, by their length.
    std::vector<qreal> m_widestUpTo;
    QFont m_font;
    qreal m_lineHeight = 0;
    // The advance of a printable ASCII character in a fixed-pitch font
    // (0 otherwise), and the average one, for the lines not yet laid out.
    qreal m_asciiAdvance = 0;
    qreal m_averageAdvance = 0;
    // Rows far into the code are coloured once the code before them has
    // been passed, a part of it each turn of the event loop: a row shown
    // before then is shown plain, and coloured when the pass reaches it.
    static constexpr qsizetype passPerTurn = 1024 * 1024;
    void passOn() const;
    mutable bool m_passing = false;
    mutable qsizetype m_passTarget = 0;
    // The widest line laid out whose width its length did not tell.
    mutable qreal m_laidOutWidest = 0;
    mutable bool m_widthGrowing = false;
    qreal m_maxLineWidth = 0;
    qsizetype m_linesMeasured = 0;
    mutable qsizetype m_rowsLaidOut = 0;
};

class CodeBlockView final : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal cornerRadius = 8;

    CodeBlockView(QString code, QString language, QWidget *parent = nullptr);

    // A new code text or language; nothing is redone when neither changed.
    void setCode(const QString &code, const QString &language);
    const QString &code() const { return m_code; }
    const QString &language() const { return m_language; }
    bool isHighlighted() const { return m_highlighted; }
    CodeBlockRows *rows() const { return m_rows; }
    QScrollArea *scrollArea() const { return m_scroll; }

    static QColor backgroundColor(Appearance appearance);
    static QColor borderColor(Appearance appearance);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refreshHeight();

    QString m_code;
    QString m_language;
    bool m_highlighted = false;
    QScrollArea *m_scroll;
    CodeBlockRows *m_rows;
};

} // namespace tandro::ui

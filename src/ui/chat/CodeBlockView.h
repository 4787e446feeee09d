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
// selected and copied. Only the rows in view are laid out and painted.
namespace tandro::ui {

// The text of a code block, painted row by row.
class CodeBlockRows final : public SelectableRows {
    Q_OBJECT
public:
    static constexpr int padding = 12;

    explicit CodeBlockRows(QWidget *parent = nullptr);

    // Replaces the text; coloured when styled.runs is not empty. The lines
    // that end within its first `unchanged` characters, which the text
    // shown before has too, keep their place and width: a block that grows
    // measures only its new lines.
    void setText(StyledText styled, qsizetype unchanged = 0);
    // Takes the code font anew (after a change of the application font):
    // rows, widths and height are measured again. False when it is the same.
    bool followFont();
    const QFont &codeFont() const { return m_font; }
    const StyledText &text() const { return m_text; }
    // Hands the text over to be changed and given back with setText; the
    // rows show nothing until then.
    StyledText takeText();
    // How many lines the last setText measured.
    qsizetype linesMeasured() const { return m_linesMeasured; }
    int lineCount() const { return static_cast<int>(m_lineStarts.size()); }
    QString lineText(int line) const;
    QSize sizeHint() const override;

protected:
    int rowCount() const override { return lineCount(); }
    QString rowText(int row) const override { return lineText(row); }
    int rowAt(qreal y) const override;
    QPointF rowOrigin(int row) const override;
    std::unique_ptr<QTextLayout> makeRowLayout(int row) const override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    qsizetype lineEnd(int line) const;
    // The line height and the ASCII advance of m_font.
    void takeFontMetrics();

    StyledText m_text;
    std::vector<qsizetype> m_lineStarts;
    // The widest of the lines up to each line.
    std::vector<qreal> m_widestUpTo;
    QFont m_font;
    qreal m_lineHeight = 0;
    qreal m_asciiAdvance = 0;
    qreal m_maxLineWidth = 0;
    qsizetype m_linesMeasured = 0;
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
    GrowingSwiftHighlight m_highlight;
    QScrollArea *m_scroll;
    CodeBlockRows *m_rows;
};

} // namespace tandro::ui

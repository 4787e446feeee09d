// Small building blocks for views: stacks with spacing and padding, themed text, rounded panels.
#pragma once

#include "ui/common/Theme.h"

#include <QBoxLayout>
#include <QWidget>

class QPainter;

// Small building blocks for views: stacks with spacing and padding, text in a
// theme font and colour, rounded filled panels. Everything follows the
// appearance by itself.
//
//   auto *row = hstack(8, padding(12, 8));
//   row->addWidget(new TextLabel(u"Swift"_s, textStyle(TextStyle::caption2), ComponentColors::secondaryText));
//   row->addStretch();
//   auto *panel = new RoundedPanel(ComponentColors::tertiaryBackground, 10);
//   panel->setLayout(row);
namespace tandro::ui {

QMargins padding(int all);
QMargins padding(int horizontal, int vertical);

// Stacks; alignment applies to the items added later through addItem().
QHBoxLayout *hstack(int spacing = 0, QMargins margins = {});
QVBoxLayout *vstack(int spacing = 0, QMargins margins = {});

// The direction text reads in by itself: that of its first letter with a
// direction (Hebrew and Arabic right to left, Latin left to right), outside
// isolated runs; `fallback` for text without one (digits, punctuation).
Qt::LayoutDirection textDirection(const QString &text, Qt::LayoutDirection fallback);

// The direction the application's texts read in: textDirection, left to
// right for text without a letter (the counts, signs and times it writes,
// "+2", "3/5", "12:30", read that way in either layout).
Qt::LayoutDirection ownTextDirection(const QString &text);

// Draws one line of text in `rect` in the text's own direction (its
// punctuation at its own end), aligned as the painter's layout direction
// says: left and right are the widget's leading and trailing sides. The
// direction given, or else the text's own (ownTextDirection).
void drawTextLine(QPainter &painter, const QRectF &rect, Qt::Alignment alignment, const QString &text);
void drawTextLine(QPainter &painter, const QRectF &rect, Qt::Alignment alignment, const QString &text,
                  Qt::LayoutDirection direction);

// Plain text shown verbatim, wrapping, optionally limited to a number of lines
// (the last one elided). Each paragraph reads in its own direction
// (ownTextDirection), whatever the widget's; the alignment is the widget's.
// A label that does not wrap asks no more than an ellipsis' width as its
// minimum, so a layout short of room cuts it ("…") instead of growing its
// window. While its text is cut, the whole text is its tooltip (unless its
// owner gave it one); assistive technology reads the whole text anyway.
class TextLabel : public QWidget {
    Q_OBJECT
public:
    explicit TextLabel(QString text = {}, FontSpec font = ThemeFonts::body,
                       DynamicColor color = ThemeColors::textPrimary, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    void setFontSpec(FontSpec font);
    FontSpec fontSpec() const { return m_fontSpec; }
    void setColor(DynamicColor color);
    DynamicColor color() const { return m_color; }
    // 0: no limit.
    void setMaxLines(int lines);
    int maxLines() const { return m_maxLines; }
    void setWordWrap(bool wrap);
    // A short wrapping label (a button's caption, a heading, a divider's
    // word) is never narrower than its widest word in its font, so it wraps
    // between words, never inside one, at any size of the type. Left off,
    // a label may be squeezed to any width (long texts, paths).
    void setKeepsWordsWhole(bool keep);
    bool keepsWordsWhole() const { return m_keepWordsWhole; }
    void setAlignment(Qt::Alignment alignment);
    // The lines drawn at the current width.
    int lineCount() const;
    // Whether the text is cut at the current width ("…" drawn in its place).
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Layout {
        QStringList lines;
        // Each line's direction: its paragraph's.
        QList<Qt::LayoutDirection> directions;
        qreal height = 0;
        // Some of the text is cut.
        bool elided = false;
    };
    Layout layoutFor(qreal width) const;
    // The tooltip follows whether the text is cut.
    void followElision();

    QString m_text;
    FontSpec m_fontSpec;
    QFont m_font;
    DynamicColor m_color;
    int m_maxLines = 0;
    bool m_wrap = true;
    bool m_keepWordsWhole = false;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    // The tooltip the label gave itself while cut (empty: none).
    QString m_elisionTip;
};

// The whole texts of the cut labels inside `widget`, one a line: what a
// control holding them shows as its tooltip when it has none of its own
// (its labels do not take the mouse). Empty when none is cut.
QString elidedLabelsText(const QWidget *widget);
// A control's tooltip event: shows elidedLabelsText when the control has no
// tooltip of its own and a label in it is cut. Whether it showed one.
bool showElidedLabelsTip(QWidget *control, QEvent *event);

// A rounded rectangle filled and optionally stroked behind its children.
class RoundedPanel : public QWidget {
    Q_OBJECT
public:
    explicit RoundedPanel(DynamicColor fill = SystemColors::clear, qreal radius = 0, QWidget *parent = nullptr);

    void setFill(DynamicColor fill);
    void setStroke(DynamicColor color, qreal width);
    void setRadius(qreal radius);
    DynamicColor fill() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DynamicColor m_fill;
    DynamicColor m_stroke = SystemColors::clear;
    qreal m_strokeWidth = 0;
    qreal m_radius = 0;
};

// Fills path-shaped rounded rectangles; strokes are drawn inside the rect.
void fillRoundedRect(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color);
void strokeRoundedRect(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color, qreal width);

} // namespace tandro::ui

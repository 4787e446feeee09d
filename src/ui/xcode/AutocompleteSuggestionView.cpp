// How the suggestion panel's content is drawn: the highlighted code, the key hints and the model badge.
#include "ui/xcode/AutocompleteSuggestionView.h"

#include "ui/common/StyledTextView.h"
#include "ui/common/Symbols.h"
#include "xcode/FloatingPanelPlacement.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tandro::ui {

namespace {

// Sizes shared by measuring, layout and painting, so a change must suit all three. The footer's 34
// px are a 6 px gap, the 18 px key caps and 10 px below them. With a code area of 100, fittingSize
// gives 12 + 100 + 34 = 146, while paintEvent draws the caps from 118 to 136, leaving those 10 px
// free.
constexpr int kSuggestionOuterPadding = 6;
constexpr int kSuggestionTextPadding = 14;
constexpr int kSuggestionMaxScrollHeight = 280;
constexpr int kSuggestionFooterHeight = 6 + 18 + 10;
constexpr qreal kSuggestionCornerRadius = 14;
constexpr qreal kSuggestionWellRadius = 10;

QFont suggestionCodeFont()
{
    return systemFont(13, QFont::Normal, FontDesign::monospaced);
}

// One key hint: a key cap with the symbol, then the label; returns its width.
qreal paintKeyHint(QPainter &painter, QPointF origin, const QString &symbol, const QString &label)
{
    // The returned width runs from the cap's left edge to the label's right edge: 18 for the cap,
    // 5 of gap, the text and 1 spare pixel. For a text 20 px wide that is 44, so with the caller's
    // gap of 16 the next hint starts 60 px further right.
    const QRectF cap(origin.x(), origin.y(), 18, 18);
    QPainterPath capPath;
    capPath.addRoundedRect(cap, 4, 4);
    painter.fillPath(capPath, white(0.08));
    painter.setPen(QPen(white(0.10), 0.5));
    painter.drawPath(capPath);
    paintSymbol(painter, cap, symbol, 9, white(0.40));

    const QFont labelFont = systemFont(11, QFont::Medium, FontDesign::rounded);
    painter.setFont(labelFont);
    painter.setPen(white(0.35));
    const QFontMetricsF metrics(labelFont);
    const QRectF labelRect(cap.right() + 5, origin.y(), metrics.horizontalAdvance(label) + 1, 18);
    painter.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter, label);
    return labelRect.right() - origin.x();
}

} // namespace

SwiftCodeTheme autocompletePanelSwiftTheme()
{
    using Theme = AutocompletePanelTheme;
    SwiftCodeTheme theme;
    theme.plainText = Theme::plainText;
    // The token kind serves as index into the theme's colour table, so each call fills one slot.
    // Kinds without a call below keep the default that SwiftCodeTheme gives them.
    const auto set = [&theme](SwiftTokenKind kind, DynamicColor color) {
        theme.tokens[static_cast<size_t>(kind)] = color;
    };
    set(SwiftTokenKind::keyword, Theme::keyword);
    set(SwiftTokenKind::string, Theme::string);
    set(SwiftTokenKind::type, Theme::type);
    set(SwiftTokenKind::call, Theme::call);
    set(SwiftTokenKind::number, Theme::number);
    set(SwiftTokenKind::comment, Theme::comment);
    set(SwiftTokenKind::property, Theme::property);
    set(SwiftTokenKind::dotAccess, Theme::dotAccess);
    set(SwiftTokenKind::preprocessor, Theme::preprocessing);
    return theme;
}

// Swift text goes through the highlighter, which writes its pieces into the format object; build()
// then returns the result. Every other language becomes a single run in the plain text colour.
StyledText suggestionStyledText(const AutocompleteSuggestion &suggestion)
{
    if (suggestion.language == ProgrammingLanguage::swift) {
        StyledTextOutputFormat format(autocompletePanelSwiftTheme());
        highlightSwift(suggestion.text, format);
        return format.build();
    }
    StyledText plain;
    plain.append(suggestion.text, AutocompletePanelTheme::plainText);
    return plain;
}

// The text view sits in a padded widget inside the scroll area, and each of these layers has its
// background turned off. paintEvent draws the panel and the code well on this widget, beneath its
// children, so an opaque layer would cover them.
AutocompleteSuggestionView::AutocompleteSuggestionView(QWidget *parent)
    : QWidget(parent), m_scroll(new QScrollArea(this)), m_text(new StyledTextView)
{
    m_text->setFont(suggestionCodeFont());
    m_text->setAutoFillBackground(false);
    auto *padded = new QWidget;
    padded->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(padded);
    layout->setContentsMargins(kSuggestionTextPadding, kSuggestionTextPadding, kSuggestionTextPadding,
                               kSuggestionTextPadding);
    layout->addWidget(m_text);
    m_scroll->setWidget(padded);
    padded->setAutoFillBackground(false); // setWidget turned it on
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Hiding the bars does not stop scrolling: code taller than the area can still be moved with
    // the wheel, and setSuggestion still uses the vertical bar to return to the top.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAttribute(Qt::WA_TranslucentBackground);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->hide();
}

// Replaces the whole content; nullopt clears the text and hides the code area. The scroll position
// is reset so that a new suggestion does not open halfway down where the last one was left.
void AutocompleteSuggestionView::setSuggestion(std::optional<AutocompleteSuggestion> suggestion)
{
    m_suggestion = std::move(suggestion);
    m_text->setStyledText(m_suggestion ? suggestionStyledText(*m_suggestion) : StyledText{});
    m_scroll->setVisible(m_suggestion.has_value());
    m_scroll->verticalScrollBar()->setValue(0);
    // The code area's height depends on the text, and no resize event comes if the widget keeps
    // its size, so the layout is redone here. The repaint is needed too, because the well and the
    // badge are drawn by paintEvent.
    layoutContent();
    update();
}

const StyledText &AutocompleteSuggestionView::shownText() const
{
    return m_text->styledText();
}

QString AutocompleteSuggestionView::badgeText() const
{
    // Empty without a suggestion or without a model name; paintEvent then draws no badge.
    if (!m_suggestion || !m_suggestion->model)
        return {};
    return placement::shortModelName(*m_suggestion->model);
}

// Measures the wrapped text at the width left after both paddings, then caps the result. At width
// 400 the well is 388 and the text 360 wide; a text 100 high gives 128, and from 252 upwards the
// height stays at 280 and the code scrolls. The lower bounds keep narrow widths from producing
// negative sizes.
int AutocompleteSuggestionView::codeAreaHeight(int width) const
{
    const int wellWidth = std::max(0, width - 2 * kSuggestionOuterPadding);
    const int textHeight = m_text->heightForWidth(std::max(1, wellWidth - 2 * kSuggestionTextPadding));
    return std::min(textHeight + 2 * kSuggestionTextPadding, kSuggestionMaxScrollHeight);
}

// Measured at idealWidth, whereas layoutContent uses the current width. At another width the text
// can wrap differently and need another height than the one returned here.
QSize AutocompleteSuggestionView::fittingSize() const
{
    if (!m_suggestion)
        return {idealWidth, 0};
    return {idealWidth, 2 * kSuggestionOuterPadding + codeAreaHeight(idealWidth) + kSuggestionFooterHeight};
}

void AutocompleteSuggestionView::layoutContent()
{
    const int well = codeAreaHeight(width());
    m_scroll->setGeometry(kSuggestionOuterPadding, kSuggestionOuterPadding, width() - 2 * kSuggestionOuterPadding,
                          well);
}

void AutocompleteSuggestionView::resizeEvent(QResizeEvent *)
{
    layoutContent();
}

void AutocompleteSuggestionView::paintEvent(QPaintEvent *)
{
    if (!m_suggestion)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half of the 0.5 px rim pen, so the stroke drawn along this shape stays inside the
    // widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath shape;
    shape.addRoundedRect(bounds, kSuggestionCornerRadius, kSuggestionCornerRadius);
    painter.fillPath(shape, black(0.75));
    QLinearGradient sheen(bounds.topLeft(), bounds.bottomLeft());
    sheen.setColorAt(0, white(0.06));
    sheen.setColorAt(1, white(0.02));
    painter.fillPath(shape, sheen);

    // The well follows the scroll area's geometry, so layoutContent must have run for the current
    // text. Converting to QRectF makes bottom() equal top plus height, without the one pixel
    // QRect::bottom() falls short, and the footer position relies on that.
    const QRectF well = QRectF(m_scroll->geometry());
    QPainterPath wellPath;
    wellPath.addRoundedRect(well, kSuggestionWellRadius, kSuggestionWellRadius);
    painter.fillPath(wellPath, black(0.25));

    // Footer: key hints on the left, the model badge on the right.
    const qreal footerTop = well.bottom() + kSuggestionOuterPadding + 6;
    qreal x = 14;
    x += paintKeyHint(painter, QPointF(x, footerTop), QStringLiteral("return.left"), QStringLiteral("Tab")) + 16;
    paintKeyHint(painter, QPointF(x, footerTop), QStringLiteral("escape"), QStringLiteral("Esc"));
    const QString badge = badgeText();
    if (!badge.isEmpty()) {
        const QFont badgeFont = systemFont(10, QFont::Medium, FontDesign::rounded);
        const QFontMetricsF metrics(badgeFont);
        const qreal badgeWidth = metrics.horizontalAdvance(badge) + 16;
        const qreal badgeHeight = metrics.height() + 8;
        // Right-aligned with the same 14 px margin the hints have on the left. footerTop + 9 is
        // the middle of the 18 px key caps, so the badge is centred on them whatever its font
        // height.
        const QRectF badgeRect(width() - 14 - badgeWidth, footerTop + 9 - badgeHeight / 2, badgeWidth, badgeHeight);
        QPainterPath capsule;
        capsule.addRoundedRect(badgeRect, badgeHeight / 2, badgeHeight / 2);
        painter.fillPath(capsule, white(0.06));
        painter.setFont(badgeFont);
        painter.setPen(white(0.30));
        painter.drawText(badgeRect, Qt::AlignCenter, badge);
    }

    // The rim comes last so that the fills do not cover it; its gradient fades from a brighter top
    // edge to a fainter bottom edge.
    QLinearGradient rim(bounds.topLeft(), bounds.bottomLeft());
    rim.setColorAt(0, white(0.20));
    rim.setColorAt(1, white(0.05));
    painter.setPen(QPen(QBrush(rim), 0.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawPath(shape);
}

} // namespace tandro::ui

// Sweeps a rendered view's text and rule colours against what the image shows behind them, for contrast.
#pragma once

#include "ui/common/Legibility.h"
#include "ui/common/Theme.h"
#include "ui/common/Toolkit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>
#include <typeinfo>

// Contrast as the views are drawn: every text-bearing widget of a rendered
// view, its text colour against the colour the image shows behind it. Body
// text needs 4.5:1; large text (18 pt, or 14 pt bold) 3:1. A widget that
// paints its text itself tells the colour it paints through the dynamic
// property "textColor" (a QColor); TextLabel's colour is read as it draws it.
// A lone separator character is decoration and left out. Rules (dividers)
// report the colour they draw in "ruleColor" and are checked as drawn
// against what lies beside them (ui::ruleContrast).
namespace tandro::test {

struct ContrastMiss {
    QString widget; // class and object name, or its text
    QString text;
    QColor foreground;
    QColor background;
    double ratio = 0;
    double needed = 0;
};

inline double contrastRatio(const QColor &a, const QColor &b) { return ui::contrastRatio(a, b); }

// `top` laid over `bottom` by its alpha.
inline QColor composedOver(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

namespace contrast_detail {

// The colour behind a text in `rect`: the most common colour once the text's
// own colour (and what is close to it) is set aside, with colours grouped
// coarsely so that a gradient counts as one. The rect's outer two pixels,
// where a frame may run, are left out.
inline QColor backgroundBehind(const QImage &image, const QRect &rect, const QColor &text)
{
    QRect inside = rect.intersected(image.rect());
    if (inside.width() > 8 && inside.height() > 8)
        inside.adjust(2, 2, -2, -2);
    struct Bucket {
        int count = 0;
        qint64 red = 0, green = 0, blue = 0;
    };
    QHash<int, Bucket> buckets;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (contrastRatio(pixel, text) < 1.3)
                continue;
            Bucket &bucket = buckets[(pixel.red() >> 4) << 8 | (pixel.green() >> 4) << 4 | (pixel.blue() >> 4)];
            ++bucket.count;
            bucket.red += pixel.red();
            bucket.green += pixel.green();
            bucket.blue += pixel.blue();
        }
    const Bucket *best = nullptr;
    for (auto it = buckets.cbegin(); it != buckets.cend(); ++it)
        if (!best || it.value().count > best->count)
            best = &it.value();
    if (!best) // nothing but the text's own colour: as bad as it gets
        return text;
    return QColor(static_cast<int>(best->red / best->count), static_cast<int>(best->green / best->count),
                  static_cast<int>(best->blue / best->count));
}

struct Text {
    QString text;
    QColor color;
    QFont font;
};

// The text a widget shows and the colour it draws it in; empty when it
// shows none.
inline Text shownText(const QWidget *widget)
{
    const QVariant reported = widget->property("textColor");
    if (const auto *label = qobject_cast<const ui::TextLabel *>(widget))
        return {label->text(),
                reported.isValid() ? reported.value<QColor>()
                                   : ui::legibleTextColor(label->color().current(), ui::Theme::instance().appearance()),
                label->font()};
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        if (label->text().isEmpty())
            return {};
        return {label->text(),
                reported.isValid() ? reported.value<QColor>() : label->palette().color(label->foregroundRole()),
                label->font()};
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        if (button->text().isEmpty())
            return {};
        // A button of our own paints its text itself: it must tell the colour
        // it paints, or the check would read a palette colour it never uses.
        const std::type_info &type = typeid(*button);
        const bool qtsOwn = type == typeid(QPushButton) || type == typeid(QToolButton) ||
                            type == typeid(QCheckBox) || type == typeid(QRadioButton);
        if (!reported.isValid() && !qtsOwn)
            return {button->text(), QColor(), button->font()};
        return {button->text(),
                reported.isValid() ? reported.value<QColor>() : button->palette().color(QPalette::ButtonText),
                button->font()};
    }
    if (const auto *edit = qobject_cast<const QLineEdit *>(widget)) {
        if (edit->text().isEmpty())
            return {edit->placeholderText(), edit->palette().color(QPalette::PlaceholderText), edit->font()};
        return {edit->text(), edit->palette().color(QPalette::Text), edit->font()};
    }
    if (const auto *edit = qobject_cast<const QPlainTextEdit *>(widget)) {
        if (edit->document()->isEmpty())
            return {edit->placeholderText(), edit->palette().color(QPalette::PlaceholderText), edit->font()};
        return {};
    }
    if (const auto *edit = qobject_cast<const QTextEdit *>(widget)) {
        if (edit->document()->isEmpty())
            return {edit->placeholderText(), edit->palette().color(QPalette::PlaceholderText), edit->font()};
        return {};
    }
    if (reported.isValid())
        return {widget->objectName(), reported.value<QColor>(), widget->font()};
    return {};
}

inline bool isLarge(const QFont &font)
{
    const qreal points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
    return points >= 18 || (points >= 14 && font.weight() >= QFont::Bold);
}

// The colour most of a line of the image shows, from `from` for `length`
// pixels along `step`: the background there, whatever text or marks cross it.
inline QColor commonColour(const QImage &image, QPoint from, QPoint step, int length)
{
    QHash<QRgb, int> counts;
    QRgb common = image.pixel(from);
    for (int i = 0; i < length; ++i) {
        const QPoint at = from + step * i;
        if (!image.rect().contains(at))
            continue;
        const QRgb colour = image.pixel(at);
        if (++counts[colour] > counts.value(common))
            common = colour;
    }
    return QColor::fromRgb(common);
}

// What lies over `widget` in `root`'s painting: the shown widgets painted
// after the branch that holds it (a later sibling of it or of one of its
// ancestors: a toast or a floating panel), as rects in root's coordinates.
inline QList<QRect> coveringWidgets(QWidget *widget, QWidget *root)
{
    QList<QRect> covering;
    for (QWidget *branch = widget; branch && branch != root; branch = branch->parentWidget()) {
        QWidget *parent = branch->parentWidget();
        if (!parent)
            break;
        bool after = false;
        for (QObject *child : parent->children()) {
            if (child == branch) {
                after = true;
                continue;
            }
            auto *sibling = qobject_cast<QWidget *>(child);
            if (after && sibling && !sibling->isWindow() && sibling->isVisibleTo(root))
                covering.append(QRect(sibling->mapTo(root, QPoint(0, 0)), sibling->size()));
        }
    }
    return covering;
}

// A rule (a widget that reports "ruleColor") as drawn: the colour in the
// image along its middle against the background two pixels beyond each long
// side (the colour most of that line shows: content scrolled under a rule may
// cross it), where the image has them; it must reach ui::ruleContrast on both.
// It is measured at the middle of its longest stretch that nothing lies over
// (a notice floating across the top of the transcript hides the header's
// rule where it lies, and shows it beside itself); a rule hidden whole is
// not seen and not measured.
inline std::optional<ContrastMiss> faintRule(QWidget *widget, QWidget *root, const QImage &image)
{
    const QRect area(widget->mapTo(root, QPoint(0, 0)), widget->size());
    const bool horizontal = area.width() >= area.height();
    const QPoint along = horizontal ? QPoint(1, 0) : QPoint(0, 1);
    const int length = horizontal ? area.width() : area.height();
    const QPoint start = horizontal ? QPoint(area.left(), area.center().y()) : QPoint(area.center().x(), area.top());
    const QList<QRect> covering = coveringWidgets(widget, root);
    int bestFrom = 0;
    int bestLength = 0;
    for (int i = 0, from = 0; i <= length; ++i) {
        const QPoint at = start + along * i;
        const bool covered = i == length || std::any_of(covering.cbegin(), covering.cend(),
                                                        [&at](const QRect &r) { return r.contains(at); });
        if (!covered)
            continue;
        if (i - from > bestLength) {
            bestFrom = from;
            bestLength = i - from;
        }
        from = i + 1;
    }
    if (bestLength == 0)
        return std::nullopt;
    const QPoint middle = start + along * (bestFrom + bestLength / 2);
    const QPoint beyond = horizontal ? QPoint(0, area.height() / 2 + 2) : QPoint(area.width() / 2 + 2, 0);
    const QColor drawn = image.pixelColor(middle);
    std::optional<ContrastMiss> worst;
    for (const QPoint side : {middle - beyond, middle + beyond}) {
        if (!image.rect().contains(side))
            continue;
        const QColor background = commonColour(image, start + along * bestFrom + (side - middle), along, bestLength);
        const double ratio = contrastRatio(drawn, background);
        if (ratio + 0.005 < ui::ruleContrast && (!worst || ratio < worst->ratio))
            worst = ContrastMiss{QString::fromLatin1(widget->metaObject()->className()), QStringLiteral("(rule)"),
                                 drawn, background, ratio, ui::ruleContrast};
    }
    return worst;
}

} // namespace contrast_detail

// The widgets of `root`, rendered at scale 1 into `image`, whose text falls
// short of its contrast. Hidden, disabled and scrolled-away widgets are left
// out (disabled controls need no contrast).
inline QList<ContrastMiss> contrastMisses(QWidget *root, const QImage &image)
{
    QList<ContrastMiss> misses;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *widget : widgets) {
        // A dialog the view opened is a window of its own, not in this image.
        if (!widget->isVisibleTo(root) || !widget->isEnabled() || widget->visibleRegion().isEmpty() ||
            widget->window() != root->window())
            continue;
        if (const QVariant rule = widget->property("ruleColor"); rule.isValid()) {
            if (const std::optional<ContrastMiss> miss = contrast_detail::faintRule(widget, root, image))
                misses.append(*miss);
            continue;
        }
        const contrast_detail::Text shown = contrast_detail::shownText(widget);
        if (shown.text.trimmed().isEmpty() || shown.color.alpha() == 0)
            continue;
        if (!shown.color.isValid()) {
            misses.append({QString::fromLatin1(widget->metaObject()->className()), shown.text.left(40), {}, {}, 0, 0});
            continue;
        }
        // A lone separator between texts ("•", "·", "|") is decoration, not text.
        if (static const QString separators = QStringLiteral("\u2022\u00B7|/-\u2014");
            shown.text.trimmed().size() == 1 && separators.contains(shown.text.trimmed()))
            continue;
        const QRect area(widget->mapTo(root, QPoint(0, 0)), widget->size());
        const QColor opaqueText = composedOver(shown.color, image.pixelColor(area.intersected(image.rect()).topLeft()));
        const QColor background = contrast_detail::backgroundBehind(image, area, opaqueText);
        const QColor foreground = composedOver(shown.color, background);
        const double ratio = contrastRatio(foreground, background);
        const double needed = contrast_detail::isLarge(shown.font) ? 3.0 : 4.5;
        if (ratio + 0.005 < needed) {
            const QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                                : widget->objectName();
            misses.append({name, shown.text.left(40), foreground, background, ratio, needed});
        }
    }
    return misses;
}

inline QString describe(const QList<ContrastMiss> &misses)
{
    QStringList lines;
    for (const ContrastMiss &miss : misses)
        if (!miss.foreground.isValid())
            lines.append(QStringLiteral("%1 \"%2\": paints its own text without telling its colour (property \"textColor\")")
                             .arg(miss.widget, miss.text));
        else
            lines.append(QStringLiteral("%1 \"%2\": %3 on %4 is %5:1, needs %6:1")
                         .arg(miss.widget, miss.text, miss.foreground.name(), miss.background.name())
                         .arg(miss.ratio, 0, 'f', 2)
                         .arg(miss.needed, 0, 'f', 1));
    return lines.join(QLatin1Char('\n'));
}

} // namespace tandro::test

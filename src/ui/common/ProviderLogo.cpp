// The providers' neutral vector marks of our own, as path drawing commands, and how they are painted.
#include "ui/common/ProviderLogo.h"

#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Theme.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace tandro::ui {

namespace {

// Our own neutral marks, one per provider, in their design spaces.

// A hexagonal ring with a dot in its middle, on a 16 × 16 view box.
constexpr const char *kOpenAIMarkData = "M8 0.8 L14.2 4.4 V11.6 L8 15.2 L1.8 11.6 V4.4 Z"
                                        "M8 3.4 L4.1 5.7 V10.3 L8 12.6 L11.9 10.3 V5.7 Z"
                                        "M8 6.3 a1.7 1.7 0 1 1 0 3.4 a1.7 1.7 0 1 1 0 -3.4 Z";
constexpr QRectF kOpenAIViewBox(0, 0, 16, 16);

// A ring around an arrow pointing right, on a 512 × 512 view box.
constexpr const char *kOpenRouterMarkData = "M256 40 a216 216 0 1 1 0 432 a216 216 0 1 1 0 -432 Z"
                                            "M256 104 a152 152 0 1 0 0 304 a152 152 0 1 0 0 -304 Z"
                                            "M168 228 H284 V172 L372 256 L284 340 V284 H168 Z";
constexpr QRectF kOpenRouterViewBox(0, 0, 512, 512);

// Three triangles on a 16 × 16 grid: an outer one, a hole, and a smaller one
// filled again inside the hole.
constexpr QPointF kAnthropicPolygons[3][3] = {
    {{1, 14.5}, {8, 1.5}, {15, 14.5}},
    {{4.4, 12.6}, {8, 5.6}, {11.6, 12.6}},
    {{6.6, 11.6}, {8, 8.9}, {9.4, 11.6}},
};
constexpr qreal kAnthropicGrid = 16;

// A four-pointed star whose points touch the middles of the sides of a
// 65 × 65 grid, each side a cubic curve bowed towards the centre.
constexpr qreal kGeminiGrid = 65;

const QList<SVGPathParser::PathCommand> &parsedMarkData(AIProvider provider)
{
    static const QList<SVGPathParser::PathCommand> openAI = SVGPathParser::parse(QString::fromLatin1(kOpenAIMarkData));
    static const QList<SVGPathParser::PathCommand> openRouter =
        SVGPathParser::parse(QString::fromLatin1(kOpenRouterMarkData));
    return provider == AIProvider::openAI ? openAI : openRouter;
}

QPainterPath buildMarkPath(AIProvider provider, const QSizeF &canvas)
{
    switch (provider) {
    case AIProvider::openAI:
    case AIProvider::openRouter: {
        const QRectF viewBox = provider == AIProvider::openAI ? kOpenAIViewBox : kOpenRouterViewBox;
        return painterPathFromCommands(SVGPathParser::makePath(parsedMarkData(provider), viewBox, canvas));
    }
    case AIProvider::anthropic: {
        const qreal scale = std::min(canvas.width(), canvas.height()) / kAnthropicGrid;
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        for (const auto &polygon : kAnthropicPolygons) {
            path.moveTo(polygon[0] * scale);
            for (const QPointF &corner : polygon)
                path.lineTo(corner * scale);
            path.closeSubpath();
        }
        return path;
    }
    case AIProvider::gemini: {
        const qreal s = std::min(canvas.width(), canvas.height()) / kGeminiGrid;
        const auto at = [s](qreal x, qreal y) { return QPointF(x * s, y * s); };
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        path.moveTo(at(32.5, 0));
        path.cubicTo(at(34.5, 20), at(45, 30.5), at(65, 32.5));
        path.cubicTo(at(45, 34.5), at(34.5, 45), at(32.5, 65));
        path.cubicTo(at(30.5, 45), at(20, 34.5), at(0, 32.5));
        path.cubicTo(at(20, 30.5), at(30.5, 20), at(32.5, 0));
        path.closeSubpath();
        return path;
    }
    case AIProvider::custom:
        break;
    }
    return {};
}

QBrush markBrush(AIProvider provider, const QSizeF &canvas)
{
    switch (provider) {
    case AIProvider::openAI:
        // The ring is drawn in the text colour, so it reads on light backgrounds too.
        return ThemeColors::textPrimary.current();
    case AIProvider::anthropic:
        return rgb(0xD4A27F);
    case AIProvider::openRouter:
        return rgb(0x6366F1);
    case AIProvider::gemini: {
        // Spans the whole canvas height, whatever the star covers.
        QLinearGradient gradient(QPointF(canvas.width() / 2, 0), QPointF(canvas.width() / 2, canvas.height()));
        gradient.setColorAt(0, rgb(0x4893FC));
        gradient.setColorAt(1, rgb(0xBD99FE));
        return gradient;
    }
    case AIProvider::custom:
        break;
    }
    return {};
}

} // namespace

QPainterPath painterPathFromCommands(const QList<SVGPathParser::PathCommand> &commands, qreal scale,
                                     Qt::FillRule fillRule)
{
    QPainterPath path;
    path.setFillRule(fillRule);
    const auto at = [scale](QPointF p) { return p * scale; };
    for (const SVGPathParser::PathCommand &command : commands) {
        using Kind = SVGPathParser::PathCommand::Kind;
        switch (command.kind) {
        case Kind::moveTo:
            path.moveTo(at(command.to));
            break;
        case Kind::lineTo:
            path.lineTo(at(command.to));
            break;
        case Kind::cubicBezier:
            path.cubicTo(at(command.control1), at(command.control2), at(command.to));
            break;
        case Kind::quadraticBezier:
            path.quadTo(at(command.control1), at(command.to));
            break;
        case Kind::close:
            path.closeSubpath();
            break;
        }
    }
    return path;
}

ProviderLogo::ProviderLogo(AIProvider provider, qreal size, QWidget *parent)
    : QWidget(parent), m_provider(provider), m_size(size)
{
    const int side = static_cast<int>(std::ceil(size));
    setScaledFixedSize(this, {side, side});
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(rawValue(provider));
    connect(&Theme::instance(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize ProviderLogo::sizeHint() const
{
    const int side = scaledLength(std::ceil(m_size));
    return QSize(side, side);
}

bool ProviderLogo::hasVectorMark(AIProvider provider)
{
    return provider != AIProvider::custom;
}

QPainterPath ProviderLogo::markPath(AIProvider provider, const QSizeF &canvas)
{
    if (!hasVectorMark(provider))
        return {};
    // Logos are drawn at a handful of sizes: keep each fitted path.
    static std::map<std::tuple<AIProvider, qreal, qreal>, QPainterPath> cache;
    const auto key = std::make_tuple(provider, canvas.width(), canvas.height());
    if (const auto found = cache.find(key); found != cache.end())
        return found->second;
    if (cache.size() > 256)
        cache.clear();
    return cache.emplace(key, buildMarkPath(provider, canvas)).first->second;
}

void ProviderLogo::paintMark(QPainter &painter, AIProvider provider, const QRectF &canvas)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (hasVectorMark(provider)) {
        painter.translate(canvas.topLeft());
        painter.fillPath(markPath(provider, canvas.size()), markBrush(provider, canvas.size()));
    } else {
        // paintSymbol grows the glyph with the type scale; the canvas has grown already.
        const qreal side = std::min(canvas.width(), canvas.height());
        paintSymbol(painter, canvas, QStringLiteral("server.rack"), 0.8 * side / typeScale(),
                    SystemColors::secondary.current());
    }
    painter.restore();
}

void ProviderLogo::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const qreal side = m_size * typeScale();
    paintMark(painter, m_provider, QRectF(0, 0, side, side));
}

} // namespace tandro::ui

// Reading SVG path data token by token into absolute commands, arcs turned into cubic curves.
#include "services/SVGPathParser.h"

#include <QtMath>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tandro {

namespace {

using PathCommand = SVGPathParser::PathCommand;

// One piece of path data: a command letter or a number, with isCommand telling which field counts.
// SvgTokenScanner cuts the text into these, and parse turns them into commands with absolute
// points, handing arcs to arcAsCubics. makePath is a separate, later step that only scales and
// shifts finished commands.
struct SvgToken {
    bool isCommand = false;
    QChar command;
    double number = 0;
};

// Reads the path data token by token. Numbers are read greedily, except at
// an arc's flag positions, where a flag is the single character "0" or "1".
class SvgTokenScanner {
public:
    explicit SvgTokenScanner(const QString &text) : m_text(text) {}

    // Scans from a copy of the position, so the token is still there for the next call.
    std::optional<SvgToken> peek(bool flag = false)
    {
        qsizetype position = m_position;
        return scan(position, flag);
    }
    std::optional<SvgToken> next(bool flag = false) { return scan(m_position, flag); }

    // The next number; command letters on the way are passed over. 0 at the end.
    double readNumber(bool flag = false)
    {
        // Letters are consumed while looking for a number. In "L 10 M 5 5" the line's y passes
        // over the M and takes the first 5, giving (10, 5).
        while (const std::optional<SvgToken> token = next(flag)) {
            if (!token->isCommand)
                return token->number;
        }
        return 0;
    }
    bool numberFollows()
    {
        const std::optional<SvgToken> token = peek();
        return token && !token->isCommand;
    }

private:
    static bool startsNumber(QChar c)
    {
        return c == QLatin1Char('-') || c == QLatin1Char('+') || c == QLatin1Char('.') || c.isNumber();
    }

    std::optional<SvgToken> scan(qsizetype &position, bool flag) const
    {
        // The order of the tests matters: a letter is a command before it can be part of a number,
        // and a flag is taken before the greedy number. With "A5 5 0 0110 20" the flags read 0 and
        // 1, and the end point is (10, 20).
        while (position < m_text.size()) {
            const QChar c = m_text.at(position);
            if (c.isSpace() || c == QLatin1Char(',')) {
                ++position;
            } else if (c.isLetter()) {
                ++position;
                return SvgToken{true, c, 0};
            } else if (flag && (c == QLatin1Char('0') || c == QLatin1Char('1'))) {
                ++position;
                return SvgToken{false, {}, c == QLatin1Char('1') ? 1.0 : 0.0};
            } else if (startsNumber(c)) {
                // A failed scan has already moved the position past the bad text, so the loop goes
                // on instead of trying it again. "--5" drops the first sign and yields -5.
                if (const std::optional<double> number = scanNumber(position))
                    return SvgToken{false, {}, *number};
            } else {
                ++position;
            }
        }
        return std::nullopt;
    }

    std::optional<double> scanNumber(qsizetype &position) const
    {
        QString text(m_text.at(position));
        bool seenPoint = text.front() == QLatin1Char('.');
        ++position;
        while (position < m_text.size()) {
            const QChar c = m_text.at(position);
            if (c == QLatin1Char('.')) {
                // A second point starts a new number: "1.5.5" is 1.5 and then .5. A sign does the
                // same unless it follows an exponent, so "10-5" is 10 and -5.
                if (seenPoint)
                    break;
                seenPoint = true;
                text.append(c);
                ++position;
            } else if (c.isNumber()) {
                text.append(c);
                ++position;
            } else if (c == QLatin1Char('e') || c == QLatin1Char('E')) {
                text.append(c);
                ++position;
                if (position < m_text.size() &&
                    (m_text.at(position) == QLatin1Char('+') || m_text.at(position) == QLatin1Char('-'))) {
                    text.append(m_text.at(position));
                    ++position;
                }
            } else {
                break;
            }
        }
        bool ok = false;
        const double value = text.toDouble(&ok);
        // Text that does not convert, such as a lone sign, or that overflows, such as "1e999",
        // gives no number.
        if (!ok || !std::isfinite(value))
            return std::nullopt;
        return value;
    }

    // Held by reference: the text must outlive the scanner.
    const QString &m_text;
    qsizetype m_position = 0;
};

// The signed angle in radians from a to b, between -pi and pi; 0 when either vector has no length.
double vectorAngle(QPointF a, QPointF b)
{
    const double lengths = std::hypot(a.x(), a.y()) * std::hypot(b.x(), b.y());
    if (lengths == 0)
        return 0;
    // Rounding can push the quotient just past 1, where acos would return NaN.
    const double cosine = std::clamp((a.x() * b.x() + a.y() * b.y()) / lengths, -1.0, 1.0);
    const double angle = std::acos(cosine);
    // The cross product gives the direction: from (1, 0) to (0, 1) it is 1, so the angle is +pi/2,
    // and the reverse is -pi/2.
    return a.x() * b.y() - a.y() * b.x() < 0 ? -angle : angle;
}

// An elliptical arc from `from` to `to` as cubic curves (the endpoint to
// centre conversion of the SVG implementation notes).
QList<PathCommand> arcAsCubics(QPointF from, QPointF to, double rx, double ry, double rotationDegrees, bool largeArc,
                               bool sweep)
{
    // Both radii must be non-zero, since they are divided by below; parse draws a line for a zero
    // radius and never calls this.
    rx = std::abs(rx);
    ry = std::abs(ry);
    const double phi = rotationDegrees * M_PI / 180.0;
    const double c = std::cos(phi);
    const double s = std::sin(phi);
    // Half the vector between the end points, then turned by -phi so that the ellipse's axes lie
    // along x and y.
    const double dx = (from.x() - to.x()) / 2;
    const double dy = (from.y() - to.y()) / 2;
    const double x1p = c * dx + s * dy;
    const double y1p = -s * dx + c * dy;
    // Above 1 the ellipse is too small to reach both points, and both radii grow by the same
    // factor. From (0, 0) to (20, 0) with radii of 5, lambda is 100 / 25 = 4, so the radii become
    // 10.
    const double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double denominator = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    // Places the centre on one side of the chord; 0 puts it at the midpoint. After the radii have
    // grown the numerator should be 0 but may round below it, hence the max before the square
    // root.
    double k = 0;
    if (denominator > 0)
        k = std::sqrt(std::max(0.0, rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p) / denominator);
    // Two ellipses pass through both points; the flags choose between their centres through this
    // sign.
    if (largeArc == sweep)
        k = -k;
    const double cxp = k * rx * y1p / ry;
    const double cyp = -k * ry * x1p / rx;
    const double cx = c * cxp - s * cyp + (from.x() + to.x()) / 2;
    const double cy = s * cxp + c * cyp + (from.y() + to.y()) / 2;
    // The start and end points seen from the centre, with the ellipse shrunk to a unit circle.
    const QPointF u((x1p - cxp) / rx, (y1p - cyp) / ry);
    const QPointF v((-x1p - cxp) / rx, (-y1p - cyp) / ry);
    const double theta1 = vectorAngle(QPointF(1, 0), u);
    double delta = vectorAngle(u, v);
    // vectorAngle returns the shorter way round. The sweep flag asks for a positive turn and its
    // absence for a negative one, so a wrong sign is changed by a full turn: -pi/2 with sweep set
    // becomes 3 pi/2, drawn in three segments.
    if (sweep && delta < 0)
        delta += 2 * M_PI;
    else if (!sweep && delta > 0)
        delta -= 2 * M_PI;

    // A tolerance keeps a sweep of exactly three quarter turns at three
    // segments despite rounding.
    const int segments = std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (M_PI / 2) - 1e-9)));
    const double step = delta / segments;
    // The length of the control handles on the unit circle; for a quarter turn about 0.552.
    const double t = 4.0 / 3.0 * std::tan(step / 4);
    // From the unit circle back to the drawing: scaled by the radii, turned by phi, moved to the
    // centre.
    const auto mapped = [&](double p, double q) {
        return QPointF(rx * c * p - ry * s * q + cx, rx * s * p + ry * c * q + cy);
    };
    QList<PathCommand> curves;
    for (int i = 0; i < segments; ++i) {
        const double a = theta1 + i * step;
        const double b = a + step;
        // The end point comes first, then the controls, which lie on the tangents at a and b. For
        // a turn from 0 to pi/2 they are (1, t) and (t, 1) before mapping.
        curves.append(PathCommand::cubicBezier(
            mapped(std::cos(b), std::sin(b)), mapped(std::cos(a) - t * std::sin(a), std::sin(a) + t * std::cos(a)),
            mapped(std::cos(b) + t * std::sin(b), std::sin(b) - t * std::cos(b))));
    }
    return curves;
}

QPointF reflected(QPointF control, QPointF about)
{
    // The mirror image of control through about: (3, 4) about (5, 5) is (7, 6).
    return 2 * about - control;
}

} // namespace

// Each round of the loop settles on one letter, then its case reads the numbers and repeats while
// more follow. All points are made absolute as they are read, with current as the pen position and
// subpathStart as the point a close returns to.
QList<PathCommand> SVGPathParser::parse(const QString &pathData)
{
    SvgTokenScanner tokens(pathData);
    QList<PathCommand> commands;
    // Starting as "M" makes data that begins with numbers read as lines from the origin.
    QChar previous = QLatin1Char('M');
    QPointF current;
    QPointF subpathStart;
    // The last control point of a curve, already absolute, for the smooth forms S and T to mirror;
    // commands that are not curves clear it.
    std::optional<QPointF> lastControl;

    const auto readPoint = [&](bool relative, QPointF base) {
        // Two statements, because the order of evaluation inside one call's arguments is not fixed
        // and x must be read first.
        const double x = tokens.readNumber();
        const double y = tokens.readNumber();
        return relative ? base + QPointF(x, y) : QPointF(x, y);
    };

    while (const std::optional<SvgToken> token = tokens.peek()) {
        QChar letter;
        // The cases read their own repeated groups, so a bare number gets here only at the start
        // of the data, after a close or after an unknown letter. It is left unread for the case to
        // take.
        if (token->isCommand) {
            letter = token->command;
            tokens.next();
        } else if (previous == QLatin1Char('M')) {
            letter = QLatin1Char('L');
        } else if (previous == QLatin1Char('m')) {
            letter = QLatin1Char('l');
        } else {
            letter = previous;
        }
        const bool relative = letter.isLower();
        const QChar previousUpper = previous.toUpper();

        switch (letter.toUpper().unicode()) {
        case 'M': {
            // Only the first pair sets subpathStart: in "M 1 1 3 3 Z" the close returns to (1, 1),
            // not (3, 3).
            current = subpathStart = readPoint(relative, current);
            commands.append(PathCommand::moveTo(current));
            while (tokens.numberFollows()) {
                current = readPoint(relative, current);
                commands.append(PathCommand::lineTo(current));
            }
            lastControl.reset();
            break;
        }
        case 'L':
            // The body runs at least once, so an "L" at the end of the data still adds a line, to
            // (0, 0).
            do {
                current = readPoint(relative, current);
                commands.append(PathCommand::lineTo(current));
            } while (tokens.numberFollows());
            lastControl.reset();
            break;
        case 'H':
        case 'V': {
            const bool horizontal = letter.toUpper() == QLatin1Char('H');
            do {
                const double value = tokens.readNumber();
                if (horizontal)
                    current.setX(relative ? current.x() + value : value);
                else
                    current.setY(relative ? current.y() + value : value);
                commands.append(PathCommand::lineTo(current));
            } while (tokens.numberFollows());
            lastControl.reset();
            break;
        }
        case 'C':
            do {
                // All three points of a relative group are measured from the same current, which
                // moves only after the group is read.
                const QPointF c1 = readPoint(relative, current);
                const QPointF c2 = readPoint(relative, current);
                const QPointF end = readPoint(relative, current);
                commands.append(PathCommand::cubicBezier(end, c1, c2));
                current = end;
                lastControl = c2;
            } while (tokens.numberFollows());
            break;
        case 'S': {
            bool firstGroup = true;
            do {
                // A control point left by Q or T must not be mirrored here, so the first group
                // also checks the previous letter; later groups follow a cubic of this same
                // command. After "C 0 10 10 10 10 0", S mirrors (10, 10) about (10, 0) to get (10,
                // -10).
                const bool reflects = lastControl && (!firstGroup || previousUpper == QLatin1Char('C') ||
                                                      previousUpper == QLatin1Char('S'));
                const QPointF c1 = reflects ? reflected(*lastControl, current) : current;
                const QPointF c2 = readPoint(relative, current);
                const QPointF end = readPoint(relative, current);
                commands.append(PathCommand::cubicBezier(end, c1, c2));
                current = end;
                lastControl = c2;
                firstGroup = false;
            } while (tokens.numberFollows());
            break;
        }
        case 'Q':
            do {
                const QPointF control = readPoint(relative, current);
                const QPointF end = readPoint(relative, current);
                commands.append(PathCommand::quadraticBezier(end, control));
                current = end;
                lastControl = control;
            } while (tokens.numberFollows());
            break;
        case 'T': {
            bool firstGroup = true;
            do {
                const bool reflects = lastControl && (!firstGroup || previousUpper == QLatin1Char('Q') ||
                                                      previousUpper == QLatin1Char('T'));
                const QPointF control = reflects ? reflected(*lastControl, current) : current;
                const QPointF end = readPoint(relative, current);
                commands.append(PathCommand::quadraticBezier(end, control));
                current = end;
                // The computed control is kept although it was never in the data, so a chain of T
                // commands goes on mirroring: (5, 10) about (10, 0) gives (15, -10), and that
                // about (20, 0) gives (25, 10).
                lastControl = control;
                firstGroup = false;
            } while (tokens.numberFollows());
            break;
        }
        case 'A':
            do {
                const double rx = tokens.readNumber();
                const double ry = tokens.readNumber();
                const double rotation = tokens.readNumber();
                // Read in flag mode, since the two flags and the next number may stand without
                // separators.
                const bool largeArc = tokens.readNumber(true) == 1;
                const bool sweep = tokens.readNumber(true) == 1;
                const QPointF end = readPoint(relative, current);
                // An arc without a radius is a straight line, and one that ends where it starts
                // draws nothing.
                if (rx == 0 || ry == 0)
                    commands.append(PathCommand::lineTo(end));
                else if (end != current)
                    commands.append(arcAsCubics(current, end, rx, ry, rotation, largeArc, sweep));
                current = end;
            } while (tokens.numberFollows());
            lastControl.reset();
            break;
        case 'Z':
            if (!token->isCommand) {
                // "Z" takes no numbers: one that follows it is dropped.
                tokens.next();
                // Skips the update of previous, which stays at the close, so further numbers are
                // dropped in the same way until a letter comes.
                continue;
            }
            commands.append(PathCommand::close());
            // A relative command after the close is measured from here.
            current = subpathStart;
            lastControl.reset();
            break;
        default:
            continue; // an unknown letter changes nothing
        }
        // After a move, numbers without a letter are lines either way.
        previous = letter;
    }
    return commands;
}

QList<PathCommand> SVGPathParser::makePath(const QList<PathCommand> &commands, const QRectF &viewBox,
                                           const QSizeF &targetSize)
{
    // The smaller ratio makes both sides fit. The view box must have a width and a height, as both
    // are divided by. For a 24 by 48 box in a 48 by 48 target the scale is min(1, 2) = 1 and the
    // offset is (12, 0).
    const double scale = std::min(targetSize.height() / viewBox.height(), targetSize.width() / viewBox.width());
    const QPointF offset((targetSize.width() - viewBox.width() * scale) / 2 - viewBox.x() * scale,
                         (targetSize.height() - viewBox.height() * scale) / 2 - viewBox.y() * scale);
    const auto place = [&](QPointF p) { return p * scale + offset; };
    QList<PathCommand> path;
    path.reserve(commands.size());
    for (const PathCommand &command : commands) {
        PathCommand placed = command;
        // Each kind falls through to the points it shares with simpler ones, so a cubic places
        // three points, a quadratic two, a move or line one.
        switch (command.kind) {
        case PathCommand::Kind::cubicBezier:
            placed.control2 = place(command.control2);
            [[fallthrough]];
        case PathCommand::Kind::quadraticBezier:
            placed.control1 = place(command.control1);
            [[fallthrough]];
        case PathCommand::Kind::moveTo:
        case PathCommand::Kind::lineTo:
            placed.to = place(command.to);
            break;
        case PathCommand::Kind::close:
            break;
        }
        path.append(placed);
    }
    return path;
}

} // namespace tandro

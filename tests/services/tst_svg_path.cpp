// Tests of the SVG path reader: commands, arcs, and fitting a path to its target.
#include "services/SVGPathParser.h"
#include "support/TestMain.h"

#include <cmath>

using tandro::SVGPathParser;
using Command = SVGPathParser::PathCommand;
using Kind = SVGPathParser::PathCommand::Kind;

namespace {

// Flattens commands into one string, such as "M10,20 L30,40", so that a row can state a whole path
// and a failed comparison shows both paths in full. An empty list gives an empty string.
QString describe(const QList<Command> &commands)
{
    QStringList parts;
    // Rounding to three decimals keeps floating-point noise in computed points out of the
    // comparison; in return, differences below the third decimal can go unnoticed.
    const auto point = [](QPointF p) {
        return QStringLiteral("%1,%2").arg(std::round(p.x() * 1000) / 1000).arg(std::round(p.y() * 1000) / 1000);
    };
    for (const Command &c : commands) {
        switch (c.kind) {
        case Kind::moveTo:
            parts << QStringLiteral("M") + point(c.to);
            break;
        case Kind::lineTo:
            parts << QStringLiteral("L") + point(c.to);
            break;
        case Kind::cubicBezier:
            parts << QStringLiteral("C") + point(c.control1) + QLatin1Char(' ') + point(c.control2) + QLatin1Char(' ') +
                         point(c.to);
            break;
        case Kind::quadraticBezier:
            // A quadratic curve has a single control point, read from control1, so a value in
            // control2 would not show up here.
            parts << QStringLiteral("Q") + point(c.control1) + QLatin1Char(' ') + point(c.to);
            break;
        case Kind::close:
            parts << QStringLiteral("Z");
            break;
        }
    }
    return parts.join(QLatin1Char(' '));
}

void addParseRows()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("separators only") << QStringLiteral(" , ,\n") << QString();
    QTest::newRow("move then implicit line") << QStringLiteral("M10 20 30 40") << QStringLiteral("M10,20 L30,40");
    // The first pair counts from the origin and the second from 10,10, which gives 30,30.
    QTest::newRow("relative move, relative line") << QStringLiteral("m10 10 20 20") << QStringLiteral("M10,10 L30,30");
    QTest::newRow("numbers before any letter are lines") << QStringLiteral("10 10") << QStringLiteral("L10,10");
    // X is skipped and M stays in force, so 5 5 is read as its implicit line.
    QTest::newRow("unknown letter ignored") << QStringLiteral("M0 0 X 5 5") << QStringLiteral("M0,0 L5,5");
    // A coordinate that never comes counts as 0.
    QTest::newRow("missing y at the end") << QStringLiteral("M0 0 L10") << QStringLiteral("M0,0 L10,0");
    // The search for the missing y consumes the Z, so y becomes 0 and no close command follows.
    QTest::newRow("Z passed over while reading") << QStringLiteral("M0 0 L10 Z") << QStringLiteral("M0,0 L10,0");
    QTest::newRow("horizontal keeps y") << QStringLiteral("M1 2 h5 V7") << QStringLiteral("M1,2 L6,2 L6,7");
    // A minus sign or a second dot starts a new number without a separator. The relative pair is
    // -5,10, added to 0.5,0.5.
    QTest::newRow("number forms") << QStringLiteral("M10-5L.5.5l-.5e1,1E1")
                                  << QStringLiteral("M10,-5 L0.5,0.5 L-4.5,10.5");
    // The new control point is the old one mirrored in the current point: 2*2-1 = 3 and 2*0-1 =
    // -1.
    QTest::newRow("T after Q reflects") << QStringLiteral("M0 0 Q1 1 2 0 T4 0")
                                        << QStringLiteral("M0,0 Q1,1 2,0 Q3,-1 4,0");
    // A cubic leaves no quadratic control point to mirror, so the control point falls on 3,0.
    QTest::newRow("T after C uses the current point") << QStringLiteral("M0 0 C1 1 2 1 3 0 T5 0")
                                                      << QStringLiteral("M0,0 C1,1 2,1 3,0 Q3,0 5,0");
    // Mirroring control2 2,1 in 3,0 gives 4,-1.
    QTest::newRow("S after C reflects control2") << QStringLiteral("M0 0 C1 1 2 1 3 0 S5 1 6 0")
                                                 << QStringLiteral("M0,0 C1,1 2,1 3,0 C4,-1 5,1 6,0");
    QTest::newRow("S after L uses the current point") << QStringLiteral("M0 0 L1 0 S2 1 3 0")
                                                      << QStringLiteral("M0,0 L1,0 C1,0 2,1 3,0");
    // The first S has no curve before it and starts with control 0,0. The second mirrors 1,1 in
    // 2,2 and gets 3,3.
    QTest::newRow("repeated S reflects the previous segment") << QStringLiteral("M0 0 S1 1 2 2 3 3 4 4")
                                                              << QStringLiteral("M0,0 C0,0 1,1 2,2 C3,3 3,3 4,4");
    QTest::newRow("arc with zero radius is a line") << QStringLiteral("M0 0 A0 5 0 0 1 3 4")
                                                    << QStringLiteral("M0,0 L3,4");
    QTest::newRow("arc to the current point is nothing") << QStringLiteral("M1 1 A5 5 0 0 1 1 1 L2 2")
                                                         << QStringLiteral("M1,1 L2,2");
    QTest::newRow("close returns to the subpath start") << QStringLiteral("M1 1 L5 1 Z l1 1")
                                                        << QStringLiteral("M1,1 L5,1 Z L2,2");
    // Numbers after Z have no command to feed: they are dropped and parsing ends.
    QTest::newRow("numbers after Z") << QStringLiteral("M0 0 L1 1 Z 5 5 6") << QStringLiteral("M0,0 L1,1 Z");
    // The texts "1e", "-" and "." are dropped, which leaves 2, 3 and 4: a move to 2,3, then an
    // implicit line whose missing y is 0.
    QTest::newRow("number texts that do not convert") << QStringLiteral("M 1e 2 - 3 . 4")
                                                      << QStringLiteral("M2,3 L4,0");
}

// Arcs come out of the parser as cubic curves, so this count shows into how many pieces an arc was
// split.
int countCurves(const QList<Command> &commands)
{
    return int(std::count_if(commands.begin(), commands.end(),
                             [](const Command &c) { return c.kind == Kind::cubicBezier; }));
}

} // namespace

class SvgPathTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parses_data() { addParseRows(); }
    void parses()
    {
        QFETCH(QString, data);
        QFETCH(QString, expected);
        QCOMPARE(describe(SVGPathParser::parse(data)), expected);
    }

    void arcs()
    {
        // The end points lie 2 apart, the full diameter for radius 1, so this is a half turn and
        // takes two curves, one for each quarter.
        const QList<Command> half = SVGPathParser::parse(QStringLiteral("M0 0 A1 1 0 0 1 2 0"));
        QCOMPARE(countCurves(half), 2);
        QCOMPARE(half.last().to, QPointF(2, 0));
        // From 0,0 to 1,1 with radius 1 the short way is a quarter turn, one curve. With the
        // large-arc flag set, as in the next check, the arc goes the other way round: 270 degrees,
        // three curves.
        QCOMPARE(countCurves(SVGPathParser::parse(QStringLiteral("M0 0 A1 1 0 0 1 1 1"))), 1);
        QCOMPARE(countCurves(SVGPathParser::parse(QStringLiteral("M0 0 A1 1 0 1 1 1 1"))), 3);
        // Flags run together: large-arc 0, sweep 1, then the end point 2, 0.
        const QList<Command> packed = SVGPathParser::parse(QStringLiteral("M0 0 A1 1 0 01 2 0"));
        QCOMPARE(describe(packed), describe(half));
        // The arc ends exactly at the end point; a following relative line starts there.
        QCOMPARE(SVGPathParser::parse(QStringLiteral("M0 0 a1 1 0 0 1 2 0 l1 0")).last().to, QPointF(3, 0));
    }

    void fitsTheTarget()
    {
        // The smaller of the scales 32/16 = 2 and 64/16 = 4 applies to both axes. The drawing is
        // then 32 high in a height of 64, and half of the spare 32 moves it down by 16.
        const QList<Command> placed = SVGPathParser::makePath(
            {Command::moveTo({0, 0}), Command::lineTo({16, 16}), Command::close()}, QRectF(0, 0, 16, 16), QSizeF(32, 64));
        QCOMPARE(describe(placed), QStringLiteral("M0,16 L32,48 Z"));
        QVERIFY(SVGPathParser::makePath({}, QRectF(0, 0, 16, 16), QSizeF(32, 64)).isEmpty());
        // The box origin is subtracted before scaling by 2: the end 20,20 becomes 20,20 and the
        // control point 15,10 becomes 10,0. The factory takes the end point first, while describe
        // prints it last.
        const QList<Command> offsetBox = SVGPathParser::makePath({Command::quadraticBezier({20, 20}, {15, 10})},
                                                                 QRectF(10, 10, 10, 10), QSizeF(20, 20));
        QCOMPARE(describe(offsetBox), QStringLiteral("Q10,0 20,20"));
    }
};

TANDRO_TEST_MAIN(SvgPathTest)
#include "tst_svg_path.moc"

// Tests of the Swift code condenser: the outlines it makes of sources and its outline limit.
#include "services/SwiftCodeCondenser.h"
#include "support/TestMain.h"

using tandro::SwiftCodeCondenser;

namespace {

// Each row pairs a source with its full outline, blanks and line breaks included, so a change in
// how indentation is treated shows up here too.
void addCondenserRows()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("outline");
    QTest::newRow("empty source") << QString() << QString();
    QTest::newRow("one-line body") << QStringLiteral("func f() { return 1 }\nlet x = 2")
                                   << QStringLiteral("func f() { ... }\nlet x = 2");
    // The braces of the inner if are counted, so the body ends at the brace of a() and not at the
    // first one. The condensed line loses its indentation; the lines kept as they are do not.
    QTest::newRow("method inside a type keeps the next member and the closing brace")
        << QStringLiteral("struct S {\n    func a() {\n        if x {\n            y()\n        }\n    }\n    let b = 1\n}")
        << QStringLiteral("struct S {\nfunc a() { ... }\n    let b = 1\n}");
    QTest::newRow("modifiers in order")
        << QStringLiteral("public static override func g(x: Int) -> Int {\n  x\n}")
        << QStringLiteral("public static override func g(x: Int) -> Int { ... }");
    // Modifiers are recognised in one order only, access level before override, so this
    // declaration is not matched and its body stays.
    QTest::newRow("modifiers out of order stay whole")
        << QStringLiteral("override public func g() {\n  x\n}") << QStringLiteral("override public func g() {\n  x\n}");
    QTest::newRow("attribute on the same line stays whole")
        << QStringLiteral("@objc func g() {\n  x\n}") << QStringLiteral("@objc func g() {\n  x\n}");
    QTest::newRow("initialiser and deinitialiser")
        << QStringLiteral("required init(a: Int) {\n  self.a = a\n}\ndeinit {\n  stop()\n}")
        << QStringLiteral("required init(a: Int) { ... }\ndeinit { ... }");
    QTest::newRow("computed property and opaque type")
        << QStringLiteral("var name: String {\n  \"n\"\n}\nvar body: some View {\n  Text(name)\n}")
        << QStringLiteral("var name: String { ... }\nvar body: some View { ... }");
    // The initial value keeps the outer braces from being taken as a body, but didSet inside them
    // is matched on its own.
    QTest::newRow("property with = is not condensed, its accessors are")
        << QStringLiteral("var v: Int = 0 {\n  didSet {\n    log()\n  }\n}")
        << QStringLiteral("var v: Int = 0 {\ndidSet { ... }\n}");
    QTest::newRow("protocol requirement without body stays")
        << QStringLiteral("protocol P {\n    func f()\n}") << QStringLiteral("protocol P {\n    func f()\n}");
    // The brace in the literal brings the depth to zero, so the body ends there. The rest of that
    // line goes with it, while g() and the next brace stay in the outline.
    QTest::newRow("braces inside a string count")
        << QStringLiteral("func f() {\n  let s = \"}\"\n  g()\n}\nlet after = 1")
        << QStringLiteral("func f() { ... }\n  g()\n}\nlet after = 1");
    QTest::newRow("carriage returns split lines")
        << QStringLiteral("func f() {\r  x\r}\rlet y = 1") << QStringLiteral("func f() { ... }\nlet y = 1");
}

} // namespace

class SwiftCondenserTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void condenses_data() { addCondenserRows(); }
    void condenses()
    {
        QFETCH(QString, source);
        QFETCH(QString, outline);
        // The expected text is wrapped in an optional because condense can return no outline at
        // all. The empty source must give an empty outline, which is not the same as none.
        QCOMPARE(SwiftCodeCondenser(5000).condense(source), std::optional<QString>(outline));
    }

    void outlineLimit()
    {
        const SwiftCodeCondenser condenser(5000);
        // Exactly 5000 characters still fit; one more gives no outline.
        const QString exact(5000, QLatin1Char('x'));
        QCOMPARE(condenser.condense(exact), std::optional<QString>(exact));
        QVERIFY(!condenser.condense(exact + QLatin1Char('x')));
        // The limit applies to the outline, not the source.
        const QString body = QStringLiteral("func f() {\n") + QString(6000, QLatin1Char('y')) + QStringLiteral("\n}");
        // The source is over 6000 characters long, but its outline has only 16.
        QCOMPARE(condenser.condense(body), std::optional<QString>(QStringLiteral("func f() { ... }")));
        // Characters as the user sees them: 5000 flags of two code points each fit.
        const QString flags = QString(5000, QChar(0)).replace(QChar(0), QStringLiteral("🇫🇷"));
        // QString stores each flag as four UTF-16 units, so size() is 20000 here, and a limit
        // measured with it would refuse this text.
        QVERIFY(condenser.condense(flags));
    }
};

TANDRO_TEST_MAIN(SwiftCondenserTest)
#include "tst_swift_condenser.moc"

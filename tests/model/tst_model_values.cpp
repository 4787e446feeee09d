// Identity, equality and display choices of selectable models, git file
// changes and error annotations.
#include "model/AIService.h"
#include "model/ChatSession.h"
#include "model/ErrorAnnotation.h"
#include "model/GitFileChange.h"
#include "support/TestMain.h"

#include <QSet>

using namespace tandro;

class ModelValuesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void selectableModelsCompareById();
    void gitFileIcons_data();
    void gitFileIcons();
    void gitFileChangeEquality();
    void errorAnnotationIdentity();
    void chatSessions();
};

void ModelValuesTest::selectableModelsCompareById()
{
    const AIService backend{QStringLiteral("claude-3-5-sonnet"), QStringLiteral("Claude"), QStringLiteral("Fast"), true,
                            false, QStringLiteral("Anthropic"), false, 1.0};
    const AIService custom{QStringLiteral("claude-3-5-sonnet"), QStringLiteral("Mine"), QString(), false, true,
                           QStringLiteral("Custom"), false, std::nullopt};
    QVERIFY(backend == custom);
    QCOMPARE(QSet<AIService>({backend, custom}).size(), 1);

    const AIService &none = AIService::placeholder();
    QCOMPARE(none.name, QStringLiteral("Select a model"));
    QCOMPARE(none.description, QStringLiteral("No model selected"));
    QVERIFY(none.id.isEmpty() && none.provider.isEmpty() && !none.pricingMultiplier);
    QVERIFY(!none.isRecommended && !none.hasLongWaits && !none.isCopilot);
    const AIService emptyId{QString(), QStringLiteral("x"), QString(), true, true, QStringLiteral("p"), true, 2.0};
    QVERIFY(none == emptyId);
    QVERIFY(!(none == backend));
}

void ModelValuesTest::gitFileIcons_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<SystemColor>("color");
    auto row = [](const char *path, const char *icon, SystemColor color) {
        QTest::newRow(path) << QString::fromUtf8(path) << QString::fromLatin1(icon) << color;
    };
    row("App/ContentView.SWIFT", "swift", SystemColor::orange);
    row("Sources/Bridge.h", "h.square", SystemColor::blue);
    row("Sources/Legacy.m", "m.square", SystemColor::blue);
    row("Sources/Mixed.mm", "m.square", SystemColor::blue);
    row("native/engine.cxx", "c.square", SystemColor::purple);
    row("native/main.c", "c.square", SystemColor::purple);
    row("Package.resolved.json", "curlybraces", SystemColor::yellow);
    row("App/Info.plist", "doc.text", SystemColor::green);
    row("README.md", "doc.plaintext", SystemColor::gray);
    row("notes.txt", "doc.plaintext", SystemColor::gray);
    row("Assets/icon.JPEG", "photo", SystemColor::pink);
    row("docs/guide.pdf", "doc.richtext", SystemColor::gray);
    row("Makefile", "doc", SystemColor::gray);
    row("release.zip", "doc", SystemColor::gray);
    row("My.swift.folder/Makefile", "doc", SystemColor::gray);
    row("Resources.bundle/", "doc", SystemColor::gray);
    row("Generated.swift/", "swift", SystemColor::orange);
}

void ModelValuesTest::gitFileIcons()
{
    QFETCH(QString, path);
    QFETCH(QString, icon);
    QFETCH(SystemColor, color);
    const GitFileChange change{QUuid::createUuid(), path, GitStatus::modified, 1, 0, false, true};
    QCOMPARE(change.fileIcon(), icon);
    QCOMPARE(change.fileIconColor(), color);
}

void ModelValuesTest::gitFileChangeEquality()
{
    const GitFileChange a{QUuid::createUuid(), QStringLiteral("a.swift"), GitStatus::untracked, 3, 1, true, true};
    GitFileChange b = a;
    QVERIFY(a == b);
    QCOMPARE(qHash(a), qHash(b));
    b.isSelected = false;
    QVERIFY(a != b);

    const QList<std::pair<GitStatus, QString>> raws = {{GitStatus::modified, QStringLiteral("M")},
                                                       {GitStatus::added, QStringLiteral("A")},
                                                       {GitStatus::deleted, QStringLiteral("D")},
                                                       {GitStatus::renamed, QStringLiteral("R")},
                                                       {GitStatus::untracked, QStringLiteral("?")},
                                                       {GitStatus::conflicted, QStringLiteral("U")}};
    for (const auto &[status, raw] : raws) {
        QCOMPARE(rawValue(status), raw);
        QCOMPARE(gitStatusFromRaw(raw), std::optional(status));
    }
    QVERIFY(!gitStatusFromRaw(u"m"));
    QVERIFY(!gitStatusFromRaw(u"??"));
}

void ModelValuesTest::errorAnnotationIdentity()
{
    using A = ErrorAnnotation;
    const A noColumn{QStringLiteral("Cannot find 'x' in scope"), 12, std::nullopt, QStringLiteral("/p/App.swift"),
                     A::ErrorType::missingIdentifier, A::ErrorSeverity::error, std::nullopt, true, std::nullopt};
    A columnZero = noColumn;
    columnZero.columnNumber = 0;
    columnZero.errorType = A::ErrorType::unknown;
    columnZero.severity = A::ErrorSeverity::warning;
    QCOMPARE(noColumn.id(), QStringLiteral("/p/App.swift:12:0"));
    QVERIFY(noColumn == columnZero);

    A otherMessage = columnZero;
    otherMessage.message = QStringLiteral("Expected ';'");
    QVERIFY(otherMessage != columnZero);
    QCOMPARE(qHash(otherMessage), qHash(columnZero));

    A moved = noColumn;
    moved.buttonFrame = QRectF(10, 20, 16, 16);
    moved.screenPosition = QPointF(10, 20);
    moved.isVisible = false;
    QVERIFY(moved == noColumn);
    QCOMPARE(qHash(moved), qHash(noColumn));

    A withColumn = noColumn;
    withColumn.columnNumber = 7;
    QCOMPARE(withColumn.id(), QStringLiteral("/p/App.swift:12:7"));
    QVERIFY(withColumn != noColumn);

    QCOMPARE(rawValue(A::ErrorType::missingModule), QStringLiteral("missing_module"));
    QCOMPARE(errorTypeFromRaw(u"logic_error"), std::optional(A::ErrorType::logicError));
    QVERIFY(!errorTypeFromRaw(u"logicError"));
    QCOMPARE(rawValue(A::ErrorSeverity::criticalError), QStringLiteral("critical_error"));
    QCOMPARE(errorSeverityFromRaw(u"warning"), std::optional(A::ErrorSeverity::warning));
    QVERIFY(!errorSeverityFromRaw(u"critical"));
}

void ModelValuesTest::chatSessions()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const ChatMessage hello{QUuid::createUuid(), {}, true, now, std::nullopt, std::nullopt};
    ChatSession saved{QUuid::createUuid(), QStringLiteral("Fix the build"), {hello}, now, now, 120, 45, 10, 5, 4096,
                      std::nullopt, std::nullopt};

    saved.setCreditStats(std::nullopt);
    QVERIFY(!saved.statsCreditDeducted && !saved.statsRemainingBalance);
    QCOMPARE(saved.restoredCreditUsage(), std::nullopt);

    ChatSession other = saved;
    QVERIFY(other == saved);
    other.statsContextSize = 4097;
    QVERIFY(other != saved);
    other = saved;
    other.messages.first().isFromUser = false;
    QVERIFY(other != saved);

    saved.setCreditStats(CreditUsage{QStringLiteral("0.5"), QStringLiteral("0.01"), QStringLiteral("99.5"),
                                     QStringLiteral("49.5"), QStringLiteral("50")});
    QCOMPARE(saved.statsCreditDeducted, std::optional(QStringLiteral("0.5")));
    QCOMPARE(saved.statsRemainingBalance, std::optional(QStringLiteral("99.5")));
    QCOMPARE(saved.restoredCreditUsage(),
             std::optional(CreditUsage{QStringLiteral("0.5"), QString(), QStringLiteral("99.5"), QString(), QString()}));

    saved.statsRemainingBalance = std::nullopt;
    QCOMPARE(saved.restoredCreditUsage(),
             std::optional(CreditUsage{QStringLiteral("0.5"), QString(), QString(), QString(), QString()}));
}

TANDRO_TEST_MAIN(ModelValuesTest)
#include "tst_model_values.moc"

// Labels read in their own text's direction, whatever the widget's: a Hebrew
// title ends in "?" on its left, an English label in a right-to-left window
// reads as English does.
#include "support/TestMain.h"
#include "ui/common/Legibility.h"
#include "ui/common/Theme.h"
#include "ui/common/Toolkit.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

using namespace tandro;
using namespace tandro::ui;

namespace {

// The "?" has no direction of its own and comes last in the string, so its place shows the
// direction of the line: on the left when read right to left, on the right otherwise.
const QString hebrewTitle = QStringLiteral("\u05DE\u05D4 \u05D0\u05E4\u05E9\u05E8 \u05DC\u05E2\u05E9\u05D5\u05EA?");

// The label's picture and the hand-drawn ones start from the same white, since they are compared
// pixel by pixel.
QImage blank(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

QImage renderLabel(TextLabel &label)
{
    QImage image = blank(label.size());
    // DrawChildren without DrawWindowBackground keeps the widget's background from being painted
    // over the white.
    label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

class TextDirectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aTextReadsInTheDirectionOfItsFirstLetter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Qt::LayoutDirection>("fallback");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("Hebrew") << hebrewTitle << Qt::LeftToRight << Qt::RightToLeft;
        QTest::newRow("Arabic") << QStringLiteral("\u0645\u0631\u062D\u0628\u0627") << Qt::LeftToRight << Qt::RightToLeft;
        QTest::newRow("English in a right-to-left window")
            << QStringLiteral("What can I help you with?") << Qt::RightToLeft << Qt::LeftToRight;
        // Digits and the bullet have no strong direction, so the "m" decides, against the
        // right-to-left fallback.
        QTest::newRow("digits and bullets first") << QStringLiteral("2 \u2022 messages") << Qt::RightToLeft << Qt::LeftToRight;
        QTest::newRow("no letter: the window's") << QStringLiteral("12 \u2022 3/5") << Qt::RightToLeft << Qt::RightToLeft;
        QTest::newRow("empty: the window's") << QString() << Qt::LeftToRight << Qt::LeftToRight;
        // The text between U+2067 and U+2069 is an isolate and is skipped as a whole, so the
        // Hebrew in it does not count and "changed" decides.
        QTest::newRow("an isolated Hebrew name first")
            << QStringLiteral("\u2067\u05E9\u05DC\u05D5\u05DD\u2069 changed") << Qt::RightToLeft << Qt::LeftToRight;
        // An isolate that is not closed reaches to the end of the text. No letter is left, and the
        // fallback holds.
        QTest::newRow("an unclosed isolate") << QStringLiteral("\u2068\u05E9\u05DC\u05D5\u05DD") << Qt::LeftToRight
                                             << Qt::LeftToRight;
        // With no isolate open, U+2069 is passed over and the Hebrew letter after it counts.
        QTest::newRow("an unmatched closing isolate") << QStringLiteral("\u2069\u05E9") << Qt::LeftToRight
                                                      << Qt::RightToLeft;
        QTest::newRow("a count: the window's") << QStringLiteral("+2") << Qt::RightToLeft << Qt::RightToLeft;
    }
    void aTextReadsInTheDirectionOfItsFirstLetter()
    {
        QFETCH(QString, text);
        QFETCH(Qt::LayoutDirection, fallback);
        QFETCH(Qt::LayoutDirection, direction);
        QCOMPARE(textDirection(text, fallback), direction);
    }

    // The application's own texts without a letter are counts and signs,
    // read left to right in either layout.
    void aCountReadsLeftToRight()
    {
        // There is no fallback to pass here: the same "+2" gives right to left from textDirection
        // when the window reads that way.
        QCOMPARE(ownTextDirection(QStringLiteral("+2")), Qt::LeftToRight);
        QCOMPARE(ownTextDirection(QStringLiteral("12:30")), Qt::LeftToRight);
        QCOMPARE(ownTextDirection(QStringLiteral("+2 \u05E9")), Qt::RightToLeft);
    }

    // Drawn as Qt draws the text in a window of the text's own direction,
    // and not as in one of the other direction: "?" at the text's end.
    void aLabelLaysOutInItsTextsDirection_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Qt::LayoutDirection>("widget");
        QTest::addColumn<bool>("wraps");
        // One entry for each line of the text, as split at its line breaks.
        QTest::addColumn<QStringList>("rightToLeftLines"); // "1" where a line reads right to left
        QTest::newRow("Hebrew title, left-to-right window") << hebrewTitle << Qt::LeftToRight << false << QStringList{"1"};
        QTest::newRow("Hebrew title, right-to-left window") << hebrewTitle << Qt::RightToLeft << false << QStringList{"1"};
        QTest::newRow("English, right-to-left window")
            << QStringLiteral("What can I help you with?") << Qt::RightToLeft << false << QStringList{"0"};
        QTest::newRow("English count first, right-to-left window")
            << QStringLiteral("2 messages \u2022 now") << Qt::RightToLeft << true << QStringList{"0"};
        QTest::newRow("a count, right-to-left window") << QStringLiteral("+2") << Qt::RightToLeft << false
                                                       << QStringList{"0"};
        // The direction is found for each line by itself, not once for the whole label.
        QTest::newRow("English, then Hebrew, wrapping")
            << QStringLiteral("Where to?\n") + hebrewTitle << Qt::LeftToRight << true << QStringList{"0", "1"};
        QTest::newRow("Hebrew, then English, right-to-left window")
            << hebrewTitle + QStringLiteral("\nWhere to?") << Qt::RightToLeft << true << QStringList{"1", "0"};
    }
    void aLabelLaysOutInItsTextsDirection()
    {
        QFETCH(QString, text);
        QFETCH(Qt::LayoutDirection, widget);
        QFETCH(bool, wraps);
        QFETCH(QStringList, rightToLeftLines);

        TextLabel label(text, ThemeFonts::body, ThemeColors::textPrimary);
        label.setLayoutDirection(widget);
        label.setWordWrap(wraps);
        // Pinned left, so only the order inside a line can differ.
        label.setAlignment(Qt::AlignAbsolute | Qt::AlignLeft | Qt::AlignTop);
        // The spare width leaves room for the lines to stay whole. The drawing below breaks at
        // "\n" alone, so a label that wrapped elsewhere would differ.
        label.resize(label.sizeHint() + QSize(40, 0));
        const QImage drawn = renderLabel(label);

        const QStringList lines = text.split(QLatin1Char('\n'));
        QImage expected = blank(label.size());
        QImage other = blank(label.size());
        {
            // Both painters live in this block, so they have finished before the images are
            // compared.
            QPainter right(&expected), wrong(&other);
            const QFont font = ThemeFonts::body.font();
            for (QPainter *painter : {&right, &wrong}) {
                painter->setFont(font);
                // The pictures must match to the pixel, so the pen takes the colour through
                // legibleTextColor and not straight from the theme.
                painter->setPen(legibleTextColor(ThemeColors::textPrimary.current(), Theme::instance().appearance()));
            }
            const qreal spacing = QFontMetricsF(font).lineSpacing();
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const bool rtl = rightToLeftLines.at(i) == QLatin1String("1");
                // Line i gets a box one line spacing high, starting at i times the spacing: the
                // second line begins one spacing down.
                const QRectF line(0, i * spacing, label.width(), spacing);
                // Without AlignAbsolute, Qt would swap left for right under a right-to-left
                // painter, and the two pictures would differ by their position alone.
                const int flags = Qt::AlignAbsolute | Qt::AlignLeft | Qt::AlignVCenter;
                right.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
                right.drawText(line, flags, lines.at(i));
                wrong.setLayoutDirection(rtl ? Qt::LeftToRight : Qt::RightToLeft);
                wrong.drawText(line, flags, lines.at(i));
            }
        }
        // A text that looks the same both ways would pass the next check whatever the label did.
        // "+2" does tell them apart: right to left, the sign moves to the other side of the digit.
        QVERIFY2(expected != other, "the case tells the two directions apart");
        QCOMPARE(drawn, expected);
    }
};

TANDRO_TEST_GUI_MAIN(TextDirectionTest)
#include "tst_text_direction.moc"

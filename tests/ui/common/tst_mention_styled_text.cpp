// Tests of text with styled mentions: mentions found and styled, long paragraphs wrapped and read as one.
#include "Screenshot.h"
#include "support/TestMain.h"
#include "ui/common/MentionStyledText.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>

using namespace tandro;
using namespace tandro::ui;

using Parts = QList<TextPart>;

namespace {
TextPart plain(const QString &t) { return {t, false}; }
TextPart mention(const QString &t) { return {t, true}; }

// Words of varying length, as prose has them (or as `words` has them).
QString prose(qsizetype length, const QStringList &words = {u"a"_qs, u"quick"_qs, u"@Model.swift"_qs, u"refactoring"_qs,
                                                            u"of"_qs, u"the"_qs, u"counter’s"_qs, u"state-machine,"_qs,
                                                            u"then"_qs, u"tests."_qs})
{
    QString text;
    for (qsizetype i = 0; text.size() < length; ++i)
        text += words[(i * 7 + i / 3) % words.size()] + QLatin1Char(' ');
    text.truncate(length);
    return text;
}

// Where the lines of one paragraph start when it is laid out whole at a
// width, in the view's font and with its formats, and the height they take.
std::pair<QList<int>, int> wholeLines(const StyledText &styled, const QFont &font, qreal width)
{
    QTextLayout layout(styled.text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(styled.text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    layout.setTextOption(option);
    layout.setFormats(styled.formats(Appearance::light));
    QList<int> starts;
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        starts.append(line.textStart());
        height += std::max(QFontMetricsF(font).lineSpacing(), line.height());
    }
    layout.endLayout();
    return {starts, qCeil(height)};
}

StyledText mentionsOnOneLine(int count)
{
    return mentionStyledText(u"@View.swift "_qs.repeated(count), ThemeColors::textPrimary, ThemeColors::accent);
}
} // namespace

class MentionStyledTextTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Parts>("expected");
        QTest::newRow("no at") << u"hello world"_qs << Parts{plain(u"hello world"_qs)};
        QTest::newRow("bare at") << u"mail @ home @"_qs << Parts{plain(u"mail @ home @"_qs)};
        QTest::newRow("comma ends a mention")
            << u"see @File.swift, then"_qs << Parts{plain(u"see "_qs), mention(u"@File.swift"_qs), plain(u", then"_qs)};
        QTest::newRow("final full stop belongs to it")
            << u"look at @Main.swift."_qs << Parts{plain(u"look at "_qs), mention(u"@Main.swift."_qs)};
        QTest::newRow("hyphen continues") << u"@my-file"_qs << Parts{mention(u"@my-file"_qs)};
        QTest::newRow("two at signs") << u"@@name"_qs << Parts{plain(u"@"_qs), mention(u"@name"_qs)};
        QTest::newRow("inside an e-mail address")
            << u"me@example.com"_qs << Parts{plain(u"me"_qs), mention(u"@example.com"_qs)};
        QTest::newRow("non-ASCII, digits, underscore")
            << u"@Ünïcødé_2 x"_qs << Parts{mention(u"@Ünïcødé_2"_qs), plain(u" x"_qs)};
        QTest::newRow("combining mark continues") << u"@e\u0301t"_qs << Parts{mention(u"@e\u0301t"_qs)};
        QTest::newRow("two mentions")
            << u"@a @b"_qs << Parts{mention(u"@a"_qs), plain(u" "_qs), mention(u"@b"_qs)};
        QTest::newRow("empty") << QString() << Parts{plain(QString())};
        QTest::newRow("emoji stops it") << u"@a😀b"_qs << Parts{mention(u"@a"_qs), plain(u"😀b"_qs)};
    }
    void parts()
    {
        QFETCH(QString, text);
        QFETCH(Parts, expected);
        const Parts actual = mentionParts(text);
        if (actual != expected)
            for (const TextPart &p : actual)
                qWarning() << p.text << p.isMention;
        QCOMPARE(actual, expected);
    }

    void styledRuns()
    {
        const StyledText styled = mentionStyledText(u"fix @App.swift now"_qs, ThemeColors::textPrimary, ThemeColors::accent);
        QCOMPARE(styled.text, u"fix @App.swift now"_qs);
        QCOMPARE(styled.runs.size(), 3);
        QCOMPARE(styled.runs[1].color, ThemeColors::accent);
        QCOMPARE(styled.runs[1].weight, std::optional<QFont::Weight>(QFont::Medium));
        QCOMPARE(styled.runs[0].color, ThemeColors::textPrimary);
        QVERIFY(!styled.runs[0].weight);
    }

    void formatsMergeAndClip()
    {
        StyledText styled;
        styled.append(u"ab"_qs, ThemeColors::textPrimary);
        styled.append(u"cd"_qs, ThemeColors::textPrimary);
        styled.append(u"@e"_qs, ThemeColors::accent, QFont::Medium);
        styled.append(u"fg"_qs, ThemeColors::textPrimary);
        const auto all = styled.formats(Appearance::light);
        QCOMPARE(all.size(), 3);
        QCOMPARE(all[0].start, 0);
        QCOMPARE(all[0].length, 4);
        QCOMPARE(all[1].format.fontWeight(), int(QFont::Medium));
        // From the middle of one run to the middle of another, placed from
        // the range's start.
        const auto part = styled.formats(Appearance::light, 3, 7);
        QCOMPARE(part.size(), 3);
        QCOMPARE(part[0].start, 0);
        QCOMPARE(part[0].length, 1);
        QCOMPARE(part[1].start, 1);
        QCOMPARE(part[2].start, 3);
        QCOMPARE(part[2].length, 1);
    }

    // A paragraph longer than a piece is held in pieces, each going on the
    // line of the one before: it wraps as the whole paragraph does.
    void longParagraphWrapsAsOne_data()
    {
        QTest::addColumn<StyledText>("styled");
        QTest::addColumn<int>("width");
        const StyledText mentions = mentionsOnOneLine(800);
        const StyledText words = mentionStyledText(prose(9000), ThemeColors::textPrimary, ThemeColors::accent);
        StyledText word;
        word.append(u"see https://example.com/"_qs + QString(6000, u'a'), ThemeColors::textPrimary);
        // Read right to left, alone or with words and numbers read the
        // other way; and English with Hebrew words in it.
        const QStringList hebrew{u"שלום"_qs, u"עולם"_qs, u"זה"_qs, u"טקסט"_qs, u"ארוך"_qs, u"מאוד,"_qs, u"ו"_qs, u"בדיקה."_qs};
        const StyledText rightToLeft = mentionStyledText(prose(9000, hebrew), ThemeColors::textPrimary, ThemeColors::accent);
        const StyledText hebrewMixed = mentionStyledText(prose(9000, hebrew + QStringList{u"@Model.swift"_qs, u"2048"_qs}),
                                                         ThemeColors::textPrimary, ThemeColors::accent);
        const StyledText englishMixed = mentionStyledText(
            u"Please "_qs + prose(9000, QStringList{u"read"_qs, u"the"_qs, u"@Model.swift"_qs, u"שלום"_qs, u"file"_qs}),
            ThemeColors::textPrimary, ThemeColors::accent);
        for (const int width : {90, 364, 601}) {
            QTest::addRow("mentions at %d", width) << mentions << width;
            QTest::addRow("prose at %d", width) << words << width;
            QTest::addRow("one long word at %d", width) << word << width;
            QTest::addRow("right to left at %d", width) << rightToLeft << width;
            QTest::addRow("right to left with English at %d", width) << hebrewMixed << width;
            QTest::addRow("English with Hebrew at %d", width) << englishMixed << width;
        }
    }
    void longParagraphWrapsAsOne()
    {
        QFETCH(StyledText, styled);
        QFETCH(int, width);
        StyledTextView view(styled);
        view.setFont(ThemeFonts::body.font());
        view.resize(width, view.heightForWidth(width));
        const auto [starts, height] = wholeLines(styled, view.font(), width);
        QCOMPARE(view.laidOutLineStarts(), starts);
        QCOMPARE(view.heightForWidth(width), height);
        // Laid out once at the width, kept for painting and the mouse.
        const qsizetype made = view.layoutsMade();
        QVERIFY(made >= styled.text.size() / StyledTextView::kPieceLength);
        view.repaint();
        view.heightForWidth(width);
        view.selectAll();
        QCOMPARE(view.layoutsMade(), made);
    }

    // A message of one line with 25,000 mentions: each is found (a check
    // that read the whole text once per mention took minutes here); the view
    // lays out only the pieces near the part shown, once per width.
    void manyMentionsOnOneLine()
    {
        const QString text = u"@View.swift "_qs.repeated(25000);
        const Parts parts = mentionParts(text);
        QCOMPARE(parts.size(), 50000);
        QVERIFY(parts.constFirst().isMention && !parts.constLast().isMention);
        auto *view = new MentionStyledText(text, ThemeColors::textPrimary, ThemeColors::accent);
        view->setFont(ThemeFonts::body.font());
        QScrollArea area;
        area.setWidgetResizable(true);
        area.setWidget(view);
        area.resize(400, 300);
        area.show();
        QCoreApplication::processEvents();
        const qsizetype pieces = text.size() / StyledTextView::kPieceLength;
        QVERIFY2(view->layoutsMade() < 12, qPrintable(QString::number(view->layoutsMade())));
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        const qsizetype atEnd = view->layoutsMade();
        QVERIFY2(atEnd < 24, qPrintable(QString::number(atEnd)));
        // Painted again, asked its height again: nothing is laid out again.
        view->repaint();
        view->heightForWidth(view->width());
        QCOMPARE(view->layoutsMade(), atEnd);
        QTRY_COMPARE(view->height(), view->heightForWidth(view->width()));
        // A new width lays out what is near the view at it, no more.
        area.resize(300, 300);
        QCoreApplication::processEvents();
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        QVERIFY2(view->layoutsMade() - atEnd < 24, qPrintable(QString::number(view->layoutsMade() - atEnd)));
        QVERIFY(view->layoutsMade() < pieces);
        QVERIFY(view->heightForWidth(300) > view->heightForWidth(400));
        // What is read, copied and told to assistive technology is the text.
        view->selectAll();
        QCOMPARE(view->selectedText(), text);
        QCOMPARE(view->allText(), text);
    }

    // English with a long Hebrew quotation where the paragraph is cut: the
    // piece after the cut starts a line of its own (a line shared across it
    // would show the quotation's two parts in the wrong order); the lines
    // before wrap as the whole paragraph's do.
    void aCutInsideTextReadTheOtherWayStartsALine()
    {
        const QString text =
            prose(1700) + prose(800, {u"שלום"_qs, u"עולם"_qs, u"זה"_qs, u"טקסט"_qs, u"ארוך"_qs}) + prose(1000);
        const StyledText styled = mentionStyledText(text, ThemeColors::textPrimary, ThemeColors::accent);
        StyledTextView view(styled);
        view.setFont(ThemeFonts::body.font());
        view.resize(364, view.heightForWidth(364));
        const QList<int> whole = wholeLines(styled, view.font(), 364).first;
        const QList<int> starts = view.laidOutLineStarts();
        const auto differs = std::mismatch(starts.begin(), starts.end(), whole.begin(), whole.end()).first;
        QVERIFY(differs != starts.end());
        QVERIFY2(*differs > 1700 && *differs <= StyledTextView::kPieceLength, qPrintable(QString::number(*differs)));
        QVERIFY(!whole.contains(*differs));
        // Read and copied as one paragraph still.
        view.selectAll();
        QCOMPARE(view.selectedText(), text);
    }

    // Scrolled up from the end a little at a time through text much wider
    // than the first piece makes the estimates expect: the line at the top
    // of the view stays where it was at each step, however the pieces laid
    // out above it, and the one it is in, differ from what they were.
    void whatIsReadKeepsItsPlaceScrollingUp_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        const QString narrow = u"ill "_qs.repeated(600);
        for (const int width : {400, 331}) {
            QTest::addRow("wide words at %d", width) << narrow + u"WWWWWW WWW "_qs.repeated(6000) << width;
            QTest::addRow("mentions at %d", width) << narrow + u"@View.swift "_qs.repeated(6000) << width;
            QTest::addRow("prose at %d", width) << narrow + prose(66000).toUpper() << width;
        }
    }
    void whatIsReadKeepsItsPlaceScrollingUp()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        auto *view = new StyledTextView(mentionStyledText(text, ThemeColors::textPrimary, ThemeColors::accent));
        view->setFont(ThemeFonts::body.font());
        QScrollArea area;
        area.setWidgetResizable(true);
        area.setWidget(view);
        area.resize(width, 300);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QScrollBar *bar = area.verticalScrollBar();
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        // The laid-out line that holds a place of the view, or a character.
        const auto lineWhere = [&](auto holds) {
            const QList<std::pair<int, qreal>> lines = view->laidOutLines();
            const auto after = std::find_if(lines.begin(), lines.end(), holds);
            return after == lines.begin() ? std::pair<int, qreal>{-1, -1} : *(after - 1);
        };
        for (int step = 0; step < 40; ++step) {
            const int value = bar->value();
            QVERIFY(value > 120);
            const std::pair<int, qreal> read = lineWhere([&](const auto &line) { return line.second > value; });
            const int start = read.first;
            const qreal y = read.second;
            QVERIFY(start >= 0 && y > value - 40);
            bar->setValue(value - 120);
            QCoreApplication::processEvents();
            QCOMPARE(bar->value(), value - 120);
            const qreal now = lineWhere([&](const auto &line) { return line.first > start; }).second;
            QVERIFY2(std::abs(now - y) <= 1, qPrintable(u"step %1: at %2, not %3"_qs.arg(step).arg(now).arg(y)));
        }
    }

    void textOfPiecesReadsAsOne()
    {
        // Paragraphs in pieces between short ones: copied and read with the
        // line feeds of the text, and none between the pieces.
        const QString text = u"First @Line.swift\n"_qs + prose(20000) + u"\n\n"_qs + u"@View.swift "_qs.repeated(300) +
            u"\nlast"_qs;
        MentionStyledText view(text, ThemeColors::textPrimary, ThemeColors::accent);
        view.setFont(ThemeFonts::body.font());
        view.resize(360, 400);
        view.selectAll();
        QCOMPARE(view.selectedText(), text);
        view.copySelection();
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        QCOMPARE(view.allText(), text);
    }

    void mouseSelectsAcrossPieces()
    {
        // Dragged from the start of a line to a place on a line that goes on
        // in the next piece, right of where the first piece ends.
        const StyledText styled = mentionsOnOneLine(400);
        StyledTextView view(styled);
        view.setFont(ThemeFonts::body.font());
        view.resize(300, view.heightForWidth(300));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const int cut = StyledTextView::kPieceLength / 12 * 12;
        const QList<int> starts = view.laidOutLineStarts();
        const auto shared = std::find_if(starts.begin(), starts.end(), [&](int start) { return start > cut; }) - 1;
        QVERIFY(*shared < cut);
        const int line = static_cast<int>(shared - starts.begin());
        const qreal lineSpacing = QFontMetricsF(view.font()).lineSpacing();
        QTextLayout whole(styled.text, view.font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        whole.setTextOption(option);
        whole.setFormats(styled.formats(Appearance::light));
        whole.beginLayout();
        for (int i = 0; i <= line; ++i)
            whole.createLine().setLineWidth(300);
        whole.endLayout();
        const int target = std::min(cut + 4, starts[line + 1] - 1);
        QVERIFY(target > cut);
        const qreal x = whole.lineAt(line).cursorToX(target);
        const auto at = [&](qreal px, int l) { return QPoint(qRound(px), qRound((l + 0.5) * lineSpacing)); };
        QTest::mousePress(&view, Qt::LeftButton, {}, at(1, line - 3));
        QTest::mouseMove(&view, at(x, line));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, at(x, line));
        QCOMPARE(view.selectedText(), styled.text.mid(starts[line - 3], target - starts[line - 3]));
    }

    void viewShowsTheTextVerbatimAndWraps()
    {
        MentionStyledText view(u"<b>not bold</b> & @Model.swift\nsecond line"_qs, ThemeColors::textPrimary,
                               ThemeColors::accent);
        view.setFont(ThemeFonts::body.font());
        view.resize(120, view.heightForWidth(120));
        view.selectAll();
        QCOMPARE(view.selectedText(), u"<b>not bold</b> & @Model.swift\nsecond line"_qs);
        QVERIFY(view.heightForWidth(120) > view.heightForWidth(1000));
    }

    void heightsFollowTextAndFontAcrossWidths()
    {
        // Heights are kept per width: asking at other widths in between, or
        // changing the text or font, never gives a stale height.
        MentionStyledText view(u"short"_qs, ThemeColors::textPrimary, ThemeColors::accent);
        view.setFont(ThemeFonts::body.font());
        const int narrowShort = view.heightForWidth(80);
        for (int width : {80, 400, 1000, 60, 80})
            QVERIFY(view.heightForWidth(width) > 0);
        QCOMPARE(view.heightForWidth(80), narrowShort);
        const int hintWidth = view.sizeHint().width();
        view.setStyledText(mentionStyledText(u"a much longer text that wraps over several lines at this narrow width"_qs,
                                             ThemeColors::textPrimary, ThemeColors::accent));
        QVERIFY(view.heightForWidth(80) > narrowShort);
        QVERIFY(view.sizeHint().width() > hintWidth);
        const int bodyHeight = view.heightForWidth(80);
        QFont large = view.font();
        large.setPixelSize(QFontInfo(large).pixelSize() * 2);
        view.setFont(large);
        QVERIFY(view.heightForWidth(80) > bodyHeight);
    }

    void screenshots()
    {
        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        auto *text = new MentionStyledText(
            u"Please refactor @ContentView.swift and move the counter into @CounterModel.swift. "
            "Keep the preview working, and mail me@example.com when done."_qs,
            ThemeColors::textPrimary, ThemeColors::accent);
        text->setFont(ThemeFonts::body.font());
        layout->addWidget(text);
        page.resize(360, page.heightForWidth(360) + 24);
        QCOMPARE(test::saveScreenshots(&page, u"mention_styled_text"_qs).size(), test::screenshotsPerView());
        // A paragraph in pieces: no seam shows where one goes on in the next.
        QWidget longPage;
        auto *longLayout = new QVBoxLayout(&longPage);
        auto *longText = new MentionStyledText(prose(2600), ThemeColors::textPrimary, ThemeColors::accent);
        longText->setFont(ThemeFonts::body.font());
        longLayout->addWidget(longText);
        longPage.resize(360, longPage.heightForWidth(360) + 24);
        QCOMPARE(test::saveScreenshots(&longPage, u"mention_styled_text_pieces"_qs).size(), test::screenshotsPerView());
        // The same read right to left: lines start at the right edge, and
        // none ends short where one piece goes on in the next.
        QWidget rightToLeftPage;
        auto *rightToLeftLayout = new QVBoxLayout(&rightToLeftPage);
        auto *rightToLeftText = new MentionStyledText(
            prose(2600, {u"שלום"_qs, u"עולם"_qs, u"זה"_qs, u"טקסט"_qs, u"@Model.swift"_qs, u"ארוך"_qs, u"מאוד,"_qs,
                         u"בדיקה."_qs}),
            ThemeColors::textPrimary, ThemeColors::accent);
        rightToLeftText->setFont(ThemeFonts::body.font());
        rightToLeftLayout->addWidget(rightToLeftText);
        rightToLeftPage.resize(360, rightToLeftPage.heightForWidth(360) + 24);
        QCOMPARE(test::saveScreenshots(&rightToLeftPage, u"mention_styled_text_right_to_left"_qs).size(),
                 test::screenshotsPerView());
    }
};

TANDRO_TEST_GUI_MAIN(MentionStyledTextTest)
#include "tst_mention_styled_text.moc"

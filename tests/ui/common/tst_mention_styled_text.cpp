#include "Screenshot.h"
#include "support/TestMain.h"
#include "ui/common/MentionStyledText.h"

#include <QApplication>

using namespace tandro;
using namespace tandro::ui;

using Parts = QList<TextPart>;

namespace {
TextPart plain(const QString &t) { return {t, false}; }
TextPart mention(const QString &t) { return {t, true}; }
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

    // A message of one line with 25,000 mentions: each is found (a check
    // that read the whole text once per mention took minutes here), and the
    // view lays the line out with all of them.
    void manyMentionsOnOneLine()
    {
        const QString text = u"@View.swift "_qs.repeated(25000);
        const Parts parts = mentionParts(text);
        QCOMPARE(parts.size(), 50000);
        QVERIFY(parts.constFirst().isMention && !parts.constLast().isMention);
        MentionStyledText view(text, ThemeColors::textPrimary, ThemeColors::accent);
        QVERIFY(view.heightForWidth(400) > view.heightForWidth(100000));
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
    }
};

TANDRO_TEST_GUI_MAIN(MentionStyledTextTest)
#include "tst_mention_styled_text.moc"

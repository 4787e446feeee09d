// Tests of colour contrast: every text colour the views pair with a background, in both appearances.
#include "support/TestMain.h"
#include "ui/common/Legibility.h"
#include "ui/common/Theme.h"
#include "ui/common/ThemeStyle.h"

#include <QApplication>

#include <cmath>

using namespace tandro;
using namespace tandro::ui;

// Every text colour the views pair with a background, checked for contrast in
// both appearances: 4.5:1 for body text, 3:1 for large or bold text and for
// marks that carry meaning. Translucent colours are laid over what is beneath
// them (the background over the window it sits on, the text over that).
namespace contrast_check {
namespace {

enum class Size { body, large };

struct Pair {
    const char *where;
    DynamicColor text;
    DynamicColor background;
    DynamicColor window; // beneath a translucent background
    Size size;
};

QColor over(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

double luminance(const QColor &color)
{
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

const DynamicColor windowColor = ThemeColors::background;
const DynamicColor accentGradientEnd{rgb(0x22D3EE)};

// The pairs: where they are drawn, text, background, what lies beneath it, size.
const QList<Pair> &pairs()
{
    static const QList<Pair> table{
        // Text on the window and its panels.
        {"primary text on the window", ThemeColors::textPrimary, ThemeColors::background, windowColor, Size::body},
        {"primary text on secondary areas", ThemeColors::textPrimary, ThemeColors::secondaryBackground, windowColor, Size::body},
        {"primary text on cards", ThemeColors::textPrimary, ThemeColors::surface, windowColor, Size::body},
        {"secondary text on the window", ThemeColors::textSecondary, ThemeColors::background, windowColor, Size::body},
        {"secondary text on secondary areas", ThemeColors::textSecondary, ThemeColors::secondaryBackground, windowColor, Size::body},
        {"secondary text on cards", ThemeColors::textSecondary, ThemeColors::surface, windowColor, Size::body},
        {"tertiary text on the window", ThemeColors::textTertiary, ThemeColors::background, windowColor, Size::body},
        {"tertiary text on cards", ThemeColors::textTertiary, ThemeColors::surface, windowColor, Size::body},
        {"muted text on the window", ThemeColors::textMuted, ThemeColors::background, windowColor, Size::body},
        {"muted text on cards", ThemeColors::textMuted, ThemeColors::surface, windowColor, Size::body},
        {"label on the window", SystemColors::label, ThemeColors::background, windowColor, Size::body},
        {"label on cards", SystemColors::label, ThemeColors::surface, windowColor, Size::body},
        {"secondary label on the window", SystemColors::secondary, ThemeColors::background, windowColor, Size::body},
        {"secondary label on cards", SystemColors::secondary, ThemeColors::surface, windowColor, Size::body},
        {"secondary label on secondary areas", SystemColors::secondary, ThemeColors::secondaryBackground, windowColor, Size::body},
        // Text on the accent: the user's bubble, Apply, Approve, Continue in New Chat, Add Server, the sign-in button.
        {"text on the accent", ThemeColors::textOnAccent, ThemeColors::accent, windowColor, Size::body},
        {"text on the accent gradient's light end", ThemeColors::textOnAccent, accentGradientEnd, windowColor, Size::body},
        {"@mention in the user's bubble", ThemeColors::mentionOnAccent, ThemeColors::accent, windowColor, Size::body},
        {"selected mention row", ThemeColors::textOnAccent, ThemeColors::accent.opacity(0.85), ThemeColors::secondaryBackground, Size::body},
        {"selected mention row, detail", ThemeColors::secondaryTextOnAccent, ThemeColors::accent.opacity(0.85), ThemeColors::secondaryBackground, Size::body},
        {"selected command row, detail", ThemeColors::secondaryTextOnAccent, ThemeColors::accent.opacity(0.9), ThemeColors::secondaryBackground, Size::body},
        {"profile initials on the accent's lighter end", ThemeColors::textOnAccent, ThemeColors::accent.opacity(0.7), windowColor, Size::large},
        {"captured code header", ThemeColors::textOnAccent, ThemeColors::accent.opacity(0.8), windowColor, Size::body},
        {"captured code header, line range", ThemeColors::secondaryTextOnAccent, ThemeColors::accent.opacity(0.8), windowColor, Size::body},
        {"key badge on the selected row", ThemeColors::secondaryTextOnAccent, ThemeColors::textOnAccent.opacity(0.12), ThemeColors::accent, Size::body},
        // The voice overlay over the input field: "Transcribing..." and the timer.
        {"recording overlay on the input field", ThemeColors::textSecondary, ThemeColors::surface, windowColor, Size::body},
        // The line under a refused shortcut.
        {"error text on cards", ThemeColors::errorText, ThemeColors::surface, windowColor, Size::body},
        {"error text on the window", ThemeColors::errorText, ThemeColors::background, windowColor, Size::body},
        // The provider ring mark in its circle on a provider card.
        {"provider mark on its circle", ThemeColors::textPrimary, SystemColors::secondary.opacity(0.1), ThemeColors::surface, Size::large},
        // Accent-coloured text: links in answers, text buttons ("Enable All", "View Full Code", "Done",
        // "Set as Default"), the selected settings section, category and tag chips.
        {"accent text on the window", ThemeColors::accentText, ThemeColors::background, windowColor, Size::body},
        {"accent text on cards", ThemeColors::accentText, ThemeColors::surface, windowColor, Size::body},
        {"accent text on secondary areas", ThemeColors::accentText, ThemeColors::secondaryBackground, windowColor, Size::body},
        {"selected settings section", ThemeColors::accentText, ThemeColors::accent.opacity(0.1), ThemeColors::surface, Size::body},
        {"accent chip and badge", ThemeColors::accentText, ThemeColors::accent.opacity(0.15), ThemeColors::surface, Size::body},
        // Green status text: "Active", "Completed", added-line counts, "Installed".
        {"green text on the window", SystemColors::greenText, ThemeColors::background, windowColor, Size::body},
        {"green text on cards", SystemColors::greenText, ThemeColors::surface, windowColor, Size::body},
        {"green count on its badge", SystemColors::greenText, ThemeColors::successBackground, ThemeColors::surface, Size::body},
        {"success text on cards", ThemeColors::successText, ThemeColors::surface, windowColor, Size::body},
        {"success badge", ThemeColors::successText, ThemeColors::success.opacity(0.12), ThemeColors::surface, Size::body},
        // Red text: removed-line counts, "Undo" and "Failed" on the change summary.
        {"red text on cards", SystemColors::redText, ThemeColors::surface, windowColor, Size::body},
        {"red count on its badge", SystemColors::redText, ThemeColors::errorBackground, ThemeColors::surface, Size::body},
        {"red label on its button", SystemColors::redText, SystemColors::red.opacity(0.15), ThemeColors::surface, Size::body},
        {"error count on cards", ThemeColors::errorText, ThemeColors::surface, windowColor, Size::body},
        // The modified-files bar: "Add All", "Stash All", "Commit All" on a wash of their colour.
        {"add all", ThemeColors::accentText, ThemeColors::accent.opacity(0.1), ThemeColors::background, Size::body},
        {"stash all", SystemColors::orangeText, SystemColors::orange.opacity(0.1), ThemeColors::background, Size::body},
        {"commit all", SystemColors::blueText, SystemColors::blue.opacity(0.1), ThemeColors::background, Size::body},
        // Status and price text in the platform colours: "In Progress", "Failed", "Skipped", "2x".
        {"blue text on the window", SystemColors::blueText, ThemeColors::background, windowColor, Size::body},
        {"orange text on the window", SystemColors::orangeText, ThemeColors::background, windowColor, Size::body},
        {"orange text on cards", SystemColors::orangeText, ThemeColors::surface, windowColor, Size::body},
        {"red text on the window", SystemColors::redText, ThemeColors::background, windowColor, Size::body},
    };
    return table;
}

// The application palette's pairs of an appearance.
struct PalettePair {
    const char *where;
    QPalette::ColorRole text;
    QPalette::ColorRole background;
};
const PalettePair paletteTable[] = {
    {"palette: window text", QPalette::WindowText, QPalette::Window},
    {"palette: field text", QPalette::Text, QPalette::Base},
    {"palette: field placeholder", QPalette::PlaceholderText, QPalette::Base},
    {"palette: button text", QPalette::ButtonText, QPalette::Button},
    {"palette: selected text", QPalette::HighlightedText, QPalette::Highlight},
    {"palette: tool tip", QPalette::ToolTipText, QPalette::ToolTipBase},
    {"palette: link", QPalette::Link, QPalette::Base},
};

double minimumFor(Size size) { return size == Size::body ? 4.5 : 3.0; }

} // namespace
} // namespace contrast_check

using namespace contrast_check;

class ContrastTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void themePairs_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("dark");
        for (int i = 0; i < pairs().size(); ++i) {
            for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
                const QString name = QString::fromLatin1(pairs().at(i).where) +
                                     (appearance == Appearance::dark ? u" (dark)"_qs : u" (light)"_qs);
                QTest::newRow(qPrintable(name)) << i << (appearance == Appearance::dark);
            }
        }
    }
    void themePairs()
    {
        QFETCH(int, index);
        QFETCH(bool, dark);
        const Appearance appearance = dark ? Appearance::dark : Appearance::light;
        const Pair &pair = pairs().at(index);
        const QColor beneath = over(pair.window.resolve(appearance), ThemeColors::background.resolve(appearance));
        const QColor background = over(pair.background.resolve(appearance), beneath);
        const QColor text = over(pair.text.resolve(appearance), background);
        const double ratio = contrast(text, background);
        QVERIFY2(ratio >= minimumFor(pair.size),
                 qPrintable(QStringLiteral("%1 on %2: %3:1").arg(text.name(), background.name()).arg(ratio, 0, 'f', 2)));
    }

    void palettePairs_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("dark");
        for (int i = 0; i < int(std::size(paletteTable)); ++i) {
            for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
                const QString name = QString::fromLatin1(paletteTable[i].where) +
                                     (appearance == Appearance::dark ? u" (dark)"_qs : u" (light)"_qs);
                QTest::newRow(qPrintable(name)) << i << (appearance == Appearance::dark);
            }
        }
    }
    void palettePairs()
    {
        QFETCH(int, index);
        QFETCH(bool, dark);
        const Appearance appearance = dark ? Appearance::dark : Appearance::light;
        const QPalette palette = themePalette(appearance);
        const PalettePair &pair = paletteTable[index];
        const QColor background = palette.color(QPalette::Active, pair.background);
        QCOMPARE(background.alpha(), 255);
        const QColor text = over(palette.color(QPalette::Active, pair.text), background);
        const double ratio = contrast(text, background);
        QVERIFY2(ratio >= 4.5,
                 qPrintable(QStringLiteral("%1 on %2: %3:1").arg(text.name(), background.name()).arg(ratio, 0, 'f', 2)));
    }

    // Filled buttons in a server's own colour ("Install", "Connect Server", the indexing sheet's button)
    // pick a text colour that reads on that fill.
    void textOnColouredFills()
    {
        const QList<DynamicColor> fills{SystemColors::blue, SystemColors::orange, SystemColors::purple, SystemColors::green,
                                        SystemColors::red, SystemColors::pink, SystemColors::cyan, ThemeColors::accent,
                                        rgb(0x5856D6)};
        for (const DynamicColor &fill : fills) {
            for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
                const QColor background = fill.resolve(appearance);
                const double ratio = contrast(textOnFill(fill).resolve(appearance), background);
                QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("on %1: %2:1").arg(background.name()).arg(ratio, 0, 'f', 2)));
            }
        }
    }

    // A mention in the user's bubble stands apart from the text around it.
    void mentionStandsApartInTheBubble()
    {
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            const QColor text = ThemeColors::textOnAccent.resolve(appearance);
            const QColor mention = ThemeColors::mentionOnAccent.resolve(appearance);
            const double distance = std::hypot(text.red() - mention.red(), text.green() - mention.green(),
                                               text.blue() - mention.blue());
            QVERIFY2(distance >= 80, qPrintable(QString::number(distance)));
        }
    }

    // Rules and dividers show on the window and on the cards in both
    // appearances: a colour too faint is deepened in its own hue, one that
    // shows is left as it is.
    void rulesShow_data()
    {
        QTest::addColumn<DynamicColor>("rule");
        QTest::addColumn<bool>("alreadyShows");
        QTest::newRow("divider") << ThemeColors::divider << false;
        QTest::newRow("border") << ThemeColors::border << false;
        QTest::newRow("subtle border") << ThemeColors::borderSubtle << false;
        QTest::newRow("subtle fill") << ThemeColors::fillSubtle << false;
        QTest::newRow("accent wash") << ThemeColors::accent.opacity(0.1) << false;
        QTest::newRow("tertiary text") << ThemeColors::textTertiary << true;
    }
    void rulesShow()
    {
        QFETCH(DynamicColor, rule);
        QFETCH(bool, alreadyShows);
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            const QColor drawn = visibleRuleColor(rule.resolve(appearance), appearance);
            for (const DynamicColor &behind : {ThemeColors::background, ThemeColors::secondaryBackground, ThemeColors::surface}) {
                const QColor background = behind.resolve(appearance);
                const double ratio = contrast(over(drawn, background), background);
                QVERIFY2(ratio + 0.005 >= ruleContrast,
                         qPrintable(QStringLiteral("%1 on %2: %3:1").arg(drawn.name(), background.name()).arg(ratio, 0, 'f', 2)));
            }
            if (alreadyShows)
                QCOMPARE(drawn, rule.resolve(appearance));
            const QColor original = over(rule.resolve(appearance), ThemeColors::surface.resolve(appearance));
            if (original.hslSaturationF() > 0.2)
                QVERIFY(std::abs(drawn.hslHueF() - original.hslHueF()) < 0.03); // the hue is kept
        }
    }

    // The formula itself, against known values.
    void contrastFormula()
    {
        QCOMPARE(qRound(contrast(Qt::white, Qt::black) * 100), 2100);
        QCOMPARE(qRound(contrast(Qt::white, rgb(0x06B6D4)) * 100), 243);
        QCOMPARE(qRound(contrast(rgb(0x777777), Qt::white) * 100), 448);
    }
};

TANDRO_TEST_GUI_MAIN(ContrastTest)
#include "tst_contrast.moc"

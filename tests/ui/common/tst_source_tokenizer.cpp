// Tests of the source tokenizer: tokens and their kinds, and highlighted text keeping spacing and colours.
#include "support/TestMain.h"
#include "ui/common/SourceTokenizer.h"

#include <QApplication>

using namespace tandro::ui;

namespace {
using Tokens = QList<Token>;
const TokenType K = TokenType::keyword;
const TokenType T = TokenType::type;
const TokenType P = TokenType::property;
const TokenType X = TokenType::plain;
Token tok(const char16_t *text, TokenType type) { return {QString::fromUtf16(text), type}; }
// Separators are tokens too, so the rows put this one between words that stand one space apart.
const Token sp = tok(u" ", X);
} // namespace

class SourceTokenizerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives a line and its full token list. Joined together, the expected texts give the
    // line back, except for blanks at its end.
    void tokenize_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Tokens>("expected");
        QTest::newRow("indented return self")
            << u"    return self"_qs << Tokens{tok(u"    ", X), tok(u"return", K), sp, tok(u"self", K)};
        // The word right after a leading "let" is a property and keeps its colon in the token
        // text. "count" stands further on and stays plain.
        QTest::newRow("let declaration")
            << u"let total: Int = count"_qs
            << Tokens{tok(u"let", K), sp, tok(u"total:", P), sp, tok(u"Int", T), sp, tok(u"=", X), sp, tok(u"count", X)};
        // "Title" stands where a property would, but its capital is looked at first and makes it a
        // type.
        QTest::newRow("upper case wins over property")
            << u"var Title = 1"_qs << Tokens{tok(u"var", K), sp, tok(u"Title", T), sp, tok(u"=", X), sp, tok(u"1", X)};
        // The first word here is "private", so the word after "let" gets no property colour,
        // though "let" itself is still a keyword.
        QTest::newRow("declaration only at first word")
            << u"private let value = 1"_qs
            << Tokens{tok(u"private", K), sp, tok(u"let", K), sp, tok(u"value", X), sp, tok(u"=", X), sp, tok(u"1", X)};
        QTest::newRow("only let") << u"let"_qs << Tokens{tok(u"let", K)};
        // The kind comes from the word without its outer punctuation: "(self)" counts as "self"
        // and "@State" as "State". The token keeps the punctuation. A dot inside a word stays, so
        // "self.name" matches no keyword.
        QTest::newRow("punctuation core")
            << u"@State (self) self.name"_qs << Tokens{tok(u"@State", T), sp, tok(u"(self)", K), sp, tok(u"self.name", X)};
        QTest::newRow("keywords are case-sensitive") << u"Return RETURN"_qs << Tokens{tok(u"Return", T), sp, tok(u"RETURN", T)};
        QTest::newRow("comments are words")
            << u"// Set the Title"_qs
            << Tokens{tok(u"//", X), sp, tok(u"Set", T), sp, tok(u"the", X), sp, tok(u"Title", T)};
        QTest::newRow("string literal") << u"\"Hello\" x"_qs << Tokens{tok(u"\"Hello\"", T), sp, tok(u"x", X)};
        // Nothing is left of "{" without its punctuation, so it is plain even in the property's
        // place.
        QTest::newRow("punctuation-only word after let") << u"let { }"_qs
                                                          << Tokens{tok(u"let", K), sp, tok(u"{", X), sp, tok(u"}", X)};
        // The line is split at single spaces: two in a row enclose an empty word, which makes five
        // tokens.
        QTest::newRow("two spaces keep an empty word")
            << u"a  b"_qs << Tokens{tok(u"a", X), sp, tok(u"", X), sp, tok(u"b", X)};
        QTest::newRow("trailing spaces and tabs dropped") << u"x \t "_qs << Tokens{tok(u"x", X)};
        // An empty line gives one empty token, not an empty list.
        QTest::newRow("empty line") << u""_qs << Tokens{tok(u"", X)};
        // The indentation is taken off first and kept; the empty rest then gives an empty word.
        QTest::newRow("spaces only") << u"   "_qs << Tokens{tok(u"   ", X), tok(u"", X)};
        QTest::newRow("tab inside word does not split") << u"a\tb c"_qs << Tokens{tok(u"a\tb", X), sp, tok(u"c", X)};
        // Unlike "{", the "=" is not stripped, so the word has a core and becomes a property.
        QTest::newRow("symbols stay in the core") << u"let =x"_qs << Tokens{tok(u"let", K), sp, tok(u"=x", P)};
        // Unicode upper case beyond Latin: Greek, a title-case digraph (not Uppercase), a
        // decomposed capital with a combining mark, and a letter from outside the BMP.
        QTest::newRow("greek capital") << u"Ωmega"_qs << Tokens{tok(u"Ωmega", T)};
        // U+01C5 has the Unicode category of title-case letters, which is apart from upper case.
        QTest::newRow("title-case digraph is not upper") << u"ǅx"_qs << Tokens{tok(u"ǅx", X)};
        QTest::newRow("capital with combining mark") << u"E\u0301cole"_qs << Tokens{tok(u"E\u0301cole", T)};
        // This letter takes two UTF-16 units; a test of the first unit alone would see a surrogate
        // and no capital.
        QTest::newRow("mathematical bold capital") << u"\U0001D400x"_qs << Tokens{tok(u"\U0001D400x", T)};
        QTest::newRow("no-break space is trimmed") << u"x\u00A0"_qs << Tokens{tok(u"x", X)};
    }
    void tokenize()
    {
        QFETCH(QString, line);
        QFETCH(Tokens, expected);
        const Tokens actual = tandro::ui::tokenize(line);
        // QCOMPARE leaves the function when it fails, so the tokens are printed before it, with
        // their kinds as numbers.
        if (actual != expected) {
            QStringList got;
            for (const Token &t : actual)
                got << QStringLiteral("[%1:%2]").arg(t.text).arg(int(t.type));
            qWarning() << got.join(QLatin1Char(' '));
        }
        QCOMPARE(actual, expected);
    }

    void highlightedTextKeepsSpacingAndColours()
    {
        const StyledText text = highlightedText(u"  let  value = Foo   "_qs);
        // The two leading spaces and the double space inside stay; the three at the end are gone.
        QCOMPARE(text.text, u"  let  value = Foo"_qs);
        QCOMPARE(text.runs.first().color, ThemeColors::textSecondary);
        QCOMPARE(text.runs.at(1).color, ThemeColors::syntaxKeyword);
        QCOMPARE(text.runs.last().color, ThemeColors::syntaxType);
        // "value" is the third word (after an empty one), so it is no property.
        for (const StyledRun &run : text.runs)
            QVERIFY(run.color != ThemeColors::syntaxProperty);
        QCOMPARE(highlightedText(QString()).text, QString());
    }
};

TANDRO_TEST_GUI_MAIN(SourceTokenizerTest)
#include "tst_source_tokenizer.moc"

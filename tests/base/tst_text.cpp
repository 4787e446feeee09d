// Tests of the text helpers: graphemes, canonical equality, strict UTF-8, invisible characters, cuts.
#include "base/Log.h"
#include "base/Text.h"
#include "base/Logging.h"
#include "base/Utf8.h"
#include "support/TestMain.h"

using namespace tandro;
using namespace Qt::StringLiterals;

namespace {

// 👨‍👩‍👧‍👦: four people joined by zero-width joiners, 11 UTF-16 units, one character.
const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"_s;
// 🇩🇪: two regional indicators, one character.
const QString flag = u"\U0001F1E9\U0001F1EA"_s;
// "e" with a combining acute and a combining dot below.
const QString marked = u"e\u0301\u0323"_s;

} // namespace

// Most tests here are table-driven: QTest runs the _data slot first, then the slot of the same
// name once per row. Rows often go through two or three helpers at once, so a change to one helper
// shows up as a disagreement with the others.
class TestText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void graphemes_data()
    {
        // count is the number of characters a reader sees in text; prefix is what is left when the
        // first n of them are kept.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("empty") << QString() << 0 << 3 << QString();
        QTest::newRow("ascii") << u"hello"_s << 5 << 3 << u"hel"_s;
        // Asking for more than there is gives the whole text.
        QTest::newRow("shorter than n") << u"hi"_s << 2 << 50 << u"hi"_s;
        QTest::newRow("zero") << u"hi"_s << 2 << 0 << QString();
        // Three characters in 13 UTF-16 units; the prefix of two takes 12 of them, the whole
        // family included.
        QTest::newRow("family emoji") << (u"a"_s + family + u"b"_s) << 3 << 2 << (u"a"_s + family);
        // Six regional indicators in a row pair up from the start, so the cut after two flags
        // falls at unit 8.
        QTest::newRow("flags") << (flag + flag + flag) << 3 << 2 << (flag + flag);
        QTest::newRow("combining marks") << (marked + marked) << 2 << 1 << marked;
        QTest::newRow("CRLF is one") << u"a\r\nb"_s << 3 << 2 << u"a\r\n"_s;
    }
    void graphemes()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(int, n);
        QFETCH(QString, prefix);
        QCOMPARE(text::graphemeCount(text), count);
        QCOMPARE(text::graphemePrefix(text, n), prefix);
    }

    void canonicalEquality()
    {
        const QString composed = u"caf\u00E9"_s;
        const QString decomposed = u"cafe\u0301"_s;
        // QString compares UTF-16 units, four against five here, so the plain operator sees two
        // different texts.
        QVERIFY(composed != decomposed);
        QVERIFY(text::canonicallyEqual(composed, decomposed));
        QVERIFY(!text::canonicallyEqual(composed, u"cafe"_s));
        // Equal texts hash equally, canonical equivalence included.
        QCOMPARE(text::hash64(composed), text::hash64(decomposed));
        // Dropping the accent before hashing would make these two equal.
        QVERIFY(text::hash64(u"cafe"_s) != text::hash64(composed));
    }

    // Two texts that begin alike (a long answer and the same answer grown)
    // are compared as their whole normal forms are, whichever character the
    // difference falls on.
    void canonicalEqualityAfterACommonBeginning_data()
    {
        // a and b are only the endings; the test puts the same beginning before both.
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("composed, decomposed") << u"e\u0301"_s << u"\u00E9"_s << true;
        // The shared "e" is not settled yet when the texts part: the mark after it turns it into
        // another character in the normal form.
        QTest::newRow("a mark added") << u"e"_s << u"e\u0301"_s << false;
        QTest::newRow("composed, bare") << u"\u00E9"_s << u"e"_s << false;
        QTest::newRow("grown") << u""_s << u" and more"_s << false;
        // The mark joins the last character of the beginning. After a beginning that ends in "a",
        // the normal form ends in U+00E1 in one text and "a" in the other.
        QTest::newRow("grown by a mark") << u""_s << u"\u0301"_s << false;
        // The dot below and the circumflex have different combining classes, so normalization
        // sorts them into one order.
        QTest::newRow("marks in either order") << u"a\u0323\u0302"_s << u"a\u0302\u0323"_s << true;
        // Both texts have two marks after the "a"; only the kind of one differs.
        QTest::newRow("marks differ") << u"a\u0323\u0302"_s << u"a\u0302\u0302"_s << false;
        QTest::newRow("Hangul jamo, syllable") << u"\u1100\u1161\u11A8"_s << u"\uAC01"_s << true;
        // U+AC00 is itself U+1100 and U+1161 composed, so a syllable can still take a final
        // consonant from the text after it.
        QTest::newRow("syllable and jamo, syllable") << u"\uAC00\u11A8"_s << u"\uAC01"_s << true;
        // Both emoji start with the surrogate D83D, so the first differing unit is the second half
        // of a pair.
        QTest::newRow("emoji differ") << u"\U0001F600"_s << u"\U0001F601"_s << false;
        QTest::newRow("mark after a wide character") << u"\U0001F600\u0301x"_s << u"\U0001F600\u0301y"_s << false;
    }

    void canonicalEqualityAfterACommonBeginning()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, equal);
        // Nothing, a long plain run, and 3,001 units full of marks. The last ends in a bare "a" so
        // that a mark at the start of a or b has a letter to combine with.
        const QString beginnings[] = {QString(), QString(100000, u'x'), u"x\u00E9\u0301"_s.repeated(1000) + u"a"_s};
        for (const QString &beginning : beginnings) {
            const QString first = beginning + a;
            const QString second = beginning + b;
            // Qt's own normalization checks the row first: the expected answer must hold with this
            // beginning too, before the helper is held to it.
            QCOMPARE(first.normalized(QString::NormalizationForm_C) == second.normalized(QString::NormalizationForm_C),
                     equal);
            QCOMPARE(text::canonicallyEqual(first, second), equal);
            // The answer may not depend on which text comes first.
            QCOMPARE(text::canonicallyEqual(second, first), equal);
        }
    }

    void hashText()
    {
        QCOMPARE(text::hashText(u"abc"_s), QString::number(text::hash64(u"abc"_s)));
        bool ok = false;
        // The text must read back as a signed 64-bit number; a value written as unsigned above
        // that range would make toLongLong fail and leave ok false.
        QCOMPARE(text::hashText(QString()).toLongLong(&ok), text::hash64(QString()));
        QVERIFY(ok);
        // Texts differing only in where the UTF-16 bytes fall must not collide trivially.
        QVERIFY(text::hash64(u"\u0100"_s) != text::hash64(u"\u0001"_s));
    }

    void uuidText()
    {
        const QUuid id = QUuid::fromString(u"0f8fad5b-d9cb-469f-a165-70867728950e"_s);
        // Upper case without braces, unlike QUuid::toString(), which by default gives lower case
        // in braces.
        QCOMPARE(text::uuidText(id), u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s);
    }

    void parseUuid_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("valid");
        QTest::newRow("upper") << u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s << true;
        QTest::newRow("lower") << u"0f8fad5b-d9cb-469f-a165-70867728950e"_s << true;
        // The nil id is valid input, so callers must tell failure by has_value(), not by
        // QUuid::isNull().
        QTest::newRow("nil") << u"00000000-0000-0000-0000-000000000000"_s << true;
        // QUuid::fromString() takes braces, so parseUuid has to be stricter than it.
        QTest::newRow("braces") << u"{0F8FAD5B-D9CB-469F-A165-70867728950E}"_s << false;
        QTest::newRow("no hyphens") << u"0F8FAD5BD9CB469FA16570867728950E"_s << false;
        // Still 36 characters with four hyphens, so neither the length nor the number of hyphens
        // is enough to refuse it.
        QTest::newRow("hyphen moved") << u"0F8FAD5BD-9CB-469F-A165-70867728950E"_s << false;
        QTest::newRow("non-hex") << u"0F8FAD5B-D9CB-469F-A165-70867728950G"_s << false;
        QTest::newRow("space") << u" 0F8FAD5B-D9CB-469F-A165-70867728950E"_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    void parseUuid()
    {
        QFETCH(QString, input);
        QFETCH(bool, valid);
        const auto r = text::parseUuid(input);
        QCOMPARE(r.has_value(), valid);
        // Both cases are accepted, but the text comes back in upper case. The result may be read
        // only when it has a value.
        if (valid)
            QCOMPARE(text::uuidText(*r), input.toUpper());
    }

    void strictUtf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << QByteArray("plain") << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("multi-byte") << QByteArray("\xc3\xa9\xf0\x9f\x98\x80") << true;
        // The length is given because the constructor would otherwise stop at the NUL.
        QTest::newRow("nul inside") << QByteArray("a\0b", 3) << true;
        QTest::newRow("lone continuation") << QByteArray("a\x80z") << false;
        // E2 announces three bytes and only two are there.
        QTest::newRow("truncated at end") << QByteArray("ok\xe2\x82") << false;
        // C0 AF would decode to 0x2F, the slash, which has a one-byte form.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
        // These bytes would decode to U+D800, the first surrogate, which UTF-8 does not allow.
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
        // In UTF-8, E9 begins a three-byte sequence, and here nothing follows it.
        QTest::newRow("latin-1 byte") << QByteArray("caf\xe9") << false;
        // Each edge of the well-formed ranges, and one past it.
        QTest::newRow("U+0080, lowest two bytes") << QByteArray("\xc2\x80") << true;
        // Would decode to U+007F, which fits one byte.
        QTest::newRow("overlong two bytes") << QByteArray("\xc1\xbf") << false;
        QTest::newRow("U+07FF, highest two bytes") << QByteArray("\xdf\xbf") << true;
        QTest::newRow("U+0800, lowest three bytes") << QByteArray("\xe0\xa0\x80") << true;
        // Would decode to U+07FF, which fits two bytes. After E0 the second byte must be at least
        // A0.
        QTest::newRow("overlong three bytes") << QByteArray("\xe0\x9f\xbf") << false;
        QTest::newRow("U+D7FF, below the surrogates") << QByteArray("\xed\x9f\xbf") << true;
        QTest::newRow("last surrogate") << QByteArray("\xed\xbf\xbf") << false;
        QTest::newRow("U+E000, above the surrogates") << QByteArray("\xee\x80\x80") << true;
        QTest::newRow("U+FFFF, highest three bytes") << QByteArray("\xef\xbf\xbf") << true;
        QTest::newRow("U+10000, lowest four bytes") << QByteArray("\xf0\x90\x80\x80") << true;
        // Would decode to U+FFFF, which fits three bytes. After F0 the second byte must be at
        // least 90.
        QTest::newRow("overlong four bytes") << QByteArray("\xf0\x8f\xbf\xbf") << false;
        QTest::newRow("U+10FFFF, the last") << QByteArray("\xf4\x8f\xbf\xbf") << true;
        // Would decode to U+110000. After F4 the second byte may be at most 8F.
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
        QTest::newRow("lead byte past F4") << QByteArray("\xf5\x80\x80\x80") << false;
        // A continuation byte has the top bits 10; C0 has 11.
        QTest::newRow("continuation byte C0") << QByteArray("\xe2\xc0\x80") << false;
        QTest::newRow("truncated four bytes") << QByteArray("\xf0\x9f\x98") << false;
        // Around the eight-byte steps that skim plain ASCII.
        QTest::newRow("bad byte eighth") << QByteArray("abcdefg\xff") << false;
        // Eight letters fill one step, so the bad byte is alone in the remainder; in the row
        // before, it is the last byte of the step.
        QTest::newRow("bad byte ninth") << QByteArray("abcdefgh\xff") << false;
        // C3 is the eighth byte and A9 the ninth. The literal is in two parts because the letters
        // a to f after \xa9 would be read as more hex digits.
        QTest::newRow("sequence across a step") << QByteArray("abcdefg\xc3\xa9" "abcdefgh") << true;
        // 7F is the highest byte without the top bit, which makes it the edge for a test of eight
        // bytes at once.
        QTest::newRow("DEL is ASCII") << QByteArray("\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f") << true;
    }
    void strictUtf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        const auto r = text::decodeUtf8Strict(bytes);
        QCOMPARE(r.has_value(), valid);
        // The decoder and the validator must agree on every row. The view is given its size so
        // that a NUL does not end it.
        QCOMPARE(isValidUtf8(std::string_view(bytes.constData(), size_t(bytes.size()))), valid);
        // Decoding loses nothing: encoding the result again gives the same bytes.
        if (valid)
            QCOMPARE(r->toUtf8(), bytes);
    }

    void byteOrderMarkIsKept()
    {
        // QString::fromUtf8() drops a mark at the start; this decoder keeps it as a character, so
        // the text encodes back to the same bytes.
        const auto r = text::decodeUtf8Strict(QByteArray("\xef\xbb\xbfx"));
        QVERIFY(r);
        QCOMPARE(*r, u"\uFEFFx"_s);
    }

    // What hides (bidirectional controls, zero-width characters, controls,
    // a lone surrogate) is written out; everything a reader sees stays.
    void invisibleCharactersShown_data()
    {
        // code keeps tabs, line feeds and CR LF; name writes those out too, as it must fit one
        // line; log uses backslash escapes and also escapes the joiners and tags inside emoji.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("log");
        QTest::newRow("plain") << u"let x = \"é\" 👍🏽"_s << u"let x = \"é\" 👍🏽"_s << u"let x = \"é\" 👍🏽"_s
                               << u"let x = \"é\" 👍🏽"_s;
        QTest::newRow("right-to-left override") << u"invoice\u202Egnp.sh"_s << u"invoice⟨U+202E⟩gnp.sh"_s
                                                << u"invoice⟨U+202E⟩gnp.sh"_s << u"invoice\\u202Egnp.sh"_s;
        QTest::newRow("isolates and marks") << u"a\u2066b\u2069c\u200Ed\u200F\u061C"_s
                                            << u"a⟨U+2066⟩b⟨U+2069⟩c⟨U+200E⟩d⟨U+200F⟩⟨U+061C⟩"_s
                                            << u"a⟨U+2066⟩b⟨U+2069⟩c⟨U+200E⟩d⟨U+200F⟩⟨U+061C⟩"_s
                                            << u"a\\u2066b\\u2069c\\u200Ed\\u200F\\u061C"_s;
        QTest::newRow("zero width") << u"\uFEFFif\u200B x\u2060"_s << u"⟨U+FEFF⟩if⟨U+200B⟩ x⟨U+2060⟩"_s
                                    << u"⟨U+FEFF⟩if⟨U+200B⟩ x⟨U+2060⟩"_s << u"\\uFEFFif\\u200B x\\u2060"_s;
        // Joiners between emoji draw the joined emoji; elsewhere they are named.
        QTest::newRow("joined emoji") << family << family << family << u"👨\\u200D👩\\u200D👧\\u200D👦"_s;
        QTest::newRow("woman at a laptop, toned") << u"\"👩🏽\u200D💻\" 🏳️\u200D🌈"_s << u"\"👩🏽\u200D💻\" 🏳️\u200D🌈"_s
                                                 << u"\"👩🏽\u200D💻\" 🏳️\u200D🌈"_s << u"\"👩🏽\\u200D💻\" 🏳️\\u200D🌈"_s;
        // The joiner stays only with an emoji on both sides. Here it has a letter before it, a
        // space after it, and the end of the text after it.
        QTest::newRow("joiner beside a letter") << u"a\u200D👩 👩\u200D 👩\u200D"_s << u"a⟨U+200D⟩👩 👩⟨U+200D⟩ 👩⟨U+200D⟩"_s
                                                << u"a⟨U+200D⟩👩 👩⟨U+200D⟩ 👩⟨U+200D⟩"_s << u"a\\u200D👩 👩\\u200D 👩\\u200D"_s;
        // Tags after the black flag, closed by the cancel tag U+E007F, draw one flag and stay; the
        // next row has a tag after a letter, which is named.
        QTest::newRow("flag of a subdivision") << u"🏴\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"_s
                                               << u"🏴\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"_s
                                               << u"🏴\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"_s
                                               << u"🏴\\U000E0067\\U000E0062\\U000E0065\\U000E006E\\U000E0067\\U000E007F"_s;
        QTest::newRow("tag character") << u"a\U000E0041"_s << u"a⟨U+E0041⟩"_s << u"a⟨U+E0041⟩"_s
                                       << u"a\\U000E0041"_s;
        // In code a CR is kept only as part of CR LF; the lone one is named.
        QTest::newRow("lines") << u"one\ttwo\r\nthree\rfour\u2028"_s << u"one\ttwo\r\nthree⟨U+000D⟩four⟨U+2028⟩"_s
                               << u"one⟨U+0009⟩two⟨U+000D⟩⟨U+000A⟩three⟨U+000D⟩four⟨U+2028⟩"_s
                               << u"one\\ttwo\\r\\nthree\\rfour\\u2028"_s;
        QTest::newRow("terminal escape") << u"\x1B[31mred\x1B[0m\x7F\u0085\u009B"_s
                                         << u"⟨U+001B⟩[31mred⟨U+001B⟩[0m⟨U+007F⟩⟨U+0085⟩⟨U+009B⟩"_s
                                         << u"⟨U+001B⟩[31mred⟨U+001B⟩[0m⟨U+007F⟩⟨U+0085⟩⟨U+009B⟩"_s
                                         << u"\\x1B[31mred\\x1B[0m\\x7F\\u0085\\u009B"_s;
        QTest::newRow("lone surrogate") << u"x"_s + QChar(0xD800) + u"y"_s << u"x⟨U+D800⟩y"_s << u"x⟨U+D800⟩y"_s
                                        << u"x\\uD800y"_s;
    }

    void invisibleCharactersShown()
    {
        QFETCH(QString, text);
        QFETCH(QString, code);
        QFETCH(QString, name);
        QFETCH(QString, log);
        QCOMPARE(text::withVisibleFormatCharacters(text), code);
        QCOMPARE(text::visibleName(text), name);
        QCOMPARE(text::escapedForLog(text), log);
        // Shown once is final: nothing is left to write out.
        QCOMPARE(text::visibleName(name), name);
    }

    // The edges of what is written out: controls up to U+001F and from U+007F
    // to U+009F, the line and paragraph separators, the bidirectional and
    // zero-width controls; their neighbours stay as they are.
    void escapeBoundaries_data()
    {
        // c is the code point tried; log is its form in a log line; named tells whether the two
        // display helpers write it as ⟨U+…⟩.
        QTest::addColumn<uint>("c");
        QTest::addColumn<QString>("log");
        QTest::addColumn<bool>("named");
        QTest::newRow("U+0000") << 0x0u << u"\\x00"_s << true;
        QTest::newRow("U+001F") << 0x1Fu << u"\\x1F"_s << true;
        QTest::newRow("space") << 0x20u << u" "_s << false;
        QTest::newRow("tilde") << 0x7Eu << u"~"_s << false;
        QTest::newRow("U+007F") << 0x7Fu << u"\\x7F"_s << true;
        QTest::newRow("U+0080") << 0x80u << u"\\u0080"_s << true;
        QTest::newRow("U+009F") << 0x9Fu << u"\\u009F"_s << true;
        QTest::newRow("no-break space") << 0xA0u << u"\u00A0"_s << false;
        QTest::newRow("hyphenation point") << 0x2027u << u"\u2027"_s << false;
        QTest::newRow("line separator") << 0x2028u << u"\\u2028"_s << true;
        QTest::newRow("paragraph separator") << 0x2029u << u"\\u2029"_s << true;
        QTest::newRow("left-to-right embedding") << 0x202Au << u"\\u202A"_s << true;
        QTest::newRow("narrow no-break space") << 0x202Fu << u"\u202F"_s << false;
        QTest::newRow("first isolate") << 0x2066u << u"\\u2066"_s << true;
        QTest::newRow("pop isolate") << 0x2069u << u"\\u2069"_s << true;
        // Beyond U+FFFF the log escape is \U with eight digits, while the name has just the digits
        // needed.
        QTest::newRow("tag outside the plane") << 0xE0001u << u"\\U000E0001"_s << true;
    }

    void escapeBoundaries()
    {
        QFETCH(uint, c);
        QFETCH(QString, log);
        QFETCH(bool, named);
        const char32_t code[] = {U'a', char32_t(c), U'b'};
        // The length must be given, or the U+0000 row would end at its second character.
        const QString text = QString::fromUcs4(code, 3);
        QCOMPARE(text::escapedForLog(text), u"a"_s + log + u"b"_s);
        // Names have at least four hex digits: 0x1F becomes 001F, and 0xE0001 keeps its five.
        const QString name = named ? u"a⟨U+"_s + QString::number(c, 16).toUpper().rightJustified(4, u'0') + u"⟩b"_s : text;
        QCOMPARE(text::visibleName(text), name);
        // The two helpers agree on these rows; they part on tab, CR and LF, which are not among
        // them.
        QCOMPARE(text::withVisibleFormatCharacters(text), name);
    }

    // A run of combining marks keeps its first 32 and counts the rest; the
    // label says where the hidden marks came from, and a piece that goes
    // on with a run already shown in full shows none of its marks.
    void longMarkRunsBounded_data()
    {
        // marksBefore is how many marks of the same run came before text, in an earlier piece;
        // hidden is the part of text that the label stands for.
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("marksBefore");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("hidden");
        const QString marks32 = QString(32, QChar(0x0301));
        // The count starts again at each letter: two marks on the Z, then exactly 32 on the e, the
        // most that is shown in full.
        QTest::newRow("short runs stay") << u"Z\u0300\u0301 e"_s + marks32 << qsizetype(0)
                                         << u"Z\u0300\u0301 e"_s + marks32 << QString();
        QTest::newRow("one past") << u"Z"_s + marks32 + u"\u0300x"_s << qsizetype(0)
                                  << u"Z"_s + marks32 + u"⟨+1 mark⟩x"_s << u"\u0300"_s;
        // 500,000 less the 32 shown leaves 499,968; the label groups its digits.
        QTest::newRow("half a million") << u"Z"_s + QString(500'000, QChar(0x0300)) << qsizetype(0)
                                        << u"Z"_s + QString(32, QChar(0x0300)) + u"⟨+499,968 marks⟩"_s
                                        << QString(499'968, QChar(0x0300));
        // Each of these marks takes two UTF-16 units. Marks are counted, not units: 32 shown and 8
        // hidden, though the hidden part is 16 units long.
        QTest::newRow("marks outside the BMP") << u"a"_s + u"\U0001D167"_s.repeated(40) << qsizetype(0)
                                               << u"a"_s + u"\U0001D167"_s.repeated(32) + u"⟨+8 marks⟩"_s
                                               << u"\U0001D167"_s.repeated(8);
        // 40 marks came before, so the 32 are used up and both marks here are hidden.
        QTest::newRow("goes on from a long run") << u"\u0300\u0300 b"_s << qsizetype(40)
                                                 << u"⟨+2 marks⟩ b"_s << u"\u0300\u0300"_s;
        // 30 came before, so two more are shown and the other 38 hidden.
        QTest::newRow("goes on from a short run") << QString(40, QChar(0x0300)) << qsizetype(30)
                                                  << u"\u0300\u0300⟨+38 marks⟩"_s << QString(38, QChar(0x0300));
    }

    void longMarkRunsBounded()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, marksBefore);
        QFETCH(QString, shown);
        QFETCH(QString, hidden);
        std::vector<text::FoldedMarks> folds;
        QCOMPARE(text::withBoundedMarks(text, &folds, marksBefore), shown);
        // No row folds more than one run, so there is one fold or none.
        QCOMPARE(folds.size(), hidden.isEmpty() ? size_t(0) : size_t(1));
        if (!folds.empty()) {
            // A fold holds two places: hiddenFrom and hiddenLength count in the original text, at
            // and length in the shown one. Mixing them up goes wrong as soon as a label stands
            // before the place.
            QCOMPARE(text.sliced(folds[0].hiddenFrom, folds[0].hiddenLength), hidden);
            QVERIFY(shown.sliced(folds[0].at, folds[0].length).startsWith(u"⟨+"_s));
            // The label and the hidden marks give the text back.
            QCOMPARE(shown.first(folds[0].at) + hidden + shown.sliced(folds[0].at + folds[0].length), text);
        }
    }

    // A selection of shown code copies the model's characters: a name gives
    // back what it names, a folded-marks label the marks; a selection ending
    // inside a name takes the character whole, and the whole shown text
    // copies as the text.
    void copiesGiveTheTextBack_data()
    {
        // from and to are positions in the shown text, and to is the first one not selected.
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("from");
        QTest::addColumn<qsizetype>("to");
        QTest::addColumn<QString>("copied");
        // The name is eight characters long: it takes positions 1 to 8, the b is at 9, and the
        // whole is 10.
        const QString override = u"a\u202Eb"_s; // shown "a⟨U+202E⟩b"
        QTest::newRow("whole") << override << qsizetype(0) << qsizetype(10) << override;
        QTest::newRow("the name alone") << override << qsizetype(1) << qsizetype(9) << u"\u202E"_s;
        QTest::newRow("ends inside the name") << override << qsizetype(0) << qsizetype(3) << u"a\u202E"_s;
        QTest::newRow("after the name") << override << qsizetype(9) << qsizetype(10) << u"b"_s;
        // The joiner between two emoji is shown as itself, so positions 1 to 6 are the same in
        // both texts.
        QTest::newRow("joined emoji are themselves") << u"\"👩\u200D💻\""_s << qsizetype(1) << qsizetype(6)
                                                     << u"👩\u200D💻"_s;
        // The e and 32 marks take 33 positions, the label 10 and the x one, hence the 44 in the
        // row below.
        const QString marks = u"e"_s + QString(40, QChar(0x0301)) + u"x"_s; // 32 marks, then "⟨+8 marks⟩"
        QTest::newRow("folded marks") << marks << qsizetype(0) << qsizetype(33 + 10 + 1) << marks;
        // Positions 34 and 35 are both inside the label, which stands for its eight marks as a
        // whole.
        QTest::newRow("inside the label") << marks << qsizetype(34) << qsizetype(36) << QString(8, QChar(0x0301));
    }

    void copiesGiveTheTextBack()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, from);
        QFETCH(qsizetype, to);
        QFETCH(QString, copied);
        // The helper is given the original text with positions in its shown form, so it must lay
        // the text out exactly as withVisibleFormatCharacters does.
        QCOMPARE(text::originalOfShown(text, from, to), copied);
        QCOMPARE(text::originalOfShown(text, 0, text::withVisibleFormatCharacters(text).size()), text);
    }

    // Where a long line's pieces may end: never inside what is drawn as one
    // emoji; between emoji, letters and marks they may.
    void cutsBetweenClusters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<qsizetype>>("cuts");
        // Each position from 1 to the end but one that a cut may take.
        QTest::newRow("family") << u"a👨‍👩‍👧b"_s << QList<qsizetype>{1, 9};
        // Five indicators of two units each: the first four pair into flags that end at 4 and 8,
        // and the fifth stays alone.
        QTest::newRow("flags in a row") << u"🇫🇷🇩🇪🇮"_s << QList<qsizetype>{4, 8};
        // The tone belongs to the hand before it, so 2 is refused; the second hand starts afresh
        // at 4.
        QTest::newRow("skin tone") << u"👍🏽👍"_s << QList<qsizetype>{4};
        QTest::newRow("colour selector") << u"☺️x"_s << QList<qsizetype>{2};
        // A piece may therefore start in the middle of a run of marks, the case that marksBefore
        // covers in withBoundedMarks.
        QTest::newRow("marks may be cut") << u"é́x"_s << QList<qsizetype>{1, 2, 3};
        // The ends of the skin tones and of the tags, and their neighbours.
        QTest::newRow("lightest tone") << u"👍\U0001F3FBx"_s << QList<qsizetype>{4};
        QTest::newRow("darkest tone") << u"👍\U0001F3FFx"_s << QList<qsizetype>{4};
        // U+1F3FA is no skin tone, so the cut at 2, right after the hand, is allowed.
        QTest::newRow("below the tones") << u"👍\U0001F3FAx"_s << QList<qsizetype>{2, 4};
        QTest::newRow("past the tones") << u"👍\U0001F400x"_s << QList<qsizetype>{2, 4};
        // A tag is held to whatever stands before it, even a plain letter, so 1 is refused.
        QTest::newRow("first tag") << u"a\U000E0020x"_s << QList<qsizetype>{3};
        QTest::newRow("cancel tag") << u"a\U000E007Fx"_s << QList<qsizetype>{3};
        QTest::newRow("below the tags") << u"a\U000E001Fx"_s << QList<qsizetype>{1, 3};
        QTest::newRow("past the tags") << u"a\U000E0080x"_s << QList<qsizetype>{1, 3};
    }

    void cutsBetweenClusters()
    {
        QFETCH(QString, text);
        QFETCH(QList<qsizetype>, cuts);
        QList<qsizetype> allowed;
        // The two ends of the text are left out, as nothing is cut there. Positions inside a
        // surrogate pair are tried and must be refused.
        for (qsizetype at = 1; at < text.size(); ++at) {
            if (!text::splitsCluster(text, at))
                allowed.append(at);
        }
        QCOMPARE(allowed, cuts);
    }

    // A message with a terminal escape sequence and a line feed stays one
    // line that a terminal prints as written; the mark is left alone.
    void logLinesEscapeControlCharacters()
    {
        // The lambda captures nothing, so the list it fills has to be static; it is cleared
        // because a static list outlives the call.
        static QStringList lines;
        lines.clear();
        setLogSink([](const QString &line) { lines.append(line); });
        logLine(lcBase(), u"⚠️"_s, u"[MCP\x1B]2;x\x07]"_s, u"tool \x1B[2J\x1B[31mrm -rf\r\nok\u202E"_s);
        // The sink is taken away before the comparison, because a failing QCOMPARE returns at once
        // and would leave it set.
        setLogSink(nullptr);
        // One entry shows that the line feed did not split the message. The three parts are joined
        // by single spaces, and both the tag and the message are escaped.
        QCOMPARE(lines, QStringList{u"⚠️ [MCP\\x1B]2;x\\x07] tool \\x1B[2J\\x1B[31mrm -rf\\r\\nok\\u202E"_s});
    }
};

TANDRO_TEST_MAIN(TestText)
#include "tst_text.moc"

// Text helpers: user-perceived characters, canonical equality, UUID text, hashes and visible escapes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

// Text helpers: user-perceived characters, canonical equality, UUID text,
// a 64-bit text hash, strict UTF-8 decoding, and characters that would hide
// made visible for views and logs.
namespace tandro::text {

// Number of user-perceived characters (extended grapheme clusters): a family
// emoji joined by ZWJs, a flag, or a letter with combining marks counts as one.
int graphemeCount(const QString &text);

// The first n user-perceived characters, never splitting a cluster; the whole
// text when it has n or fewer. n <= 0 gives the empty text.
QString graphemePrefix(const QString &text, int n);

// Equality by canonical equivalence (both sides compared in NFC): "é" written
// as one code point equals "e" + U+0301.
bool canonicallyEqual(const QString &a, const QString &b);

// The canonical UUID text: 36 characters, upper case, with hyphens, no braces.
QString uuidText(const QUuid &uuid);

// Reads exactly the 36-character hyphenated form, either case; braces, other
// lengths and non-hex characters give nullopt. The nil UUID reads.
std::optional<QUuid> parseUuid(QStringView text);

// A signed 64-bit hash of the text, deterministic (also across runs). Canonically
// equal texts hash equally (the text is hashed in NFC).
qint64 hash64(const QString &text);
// Decimal text of hash64, a minus sign when negative.
QString hashText(const QString &text);

// Decodes UTF-8; nullopt when the bytes are not valid UTF-8 (bad or truncated
// sequences, overlong forms, surrogates). A leading byte-order mark is kept.
std::optional<QString> decodeUtf8Strict(const QByteArray &bytes);

// Whether the code point draws nothing yet changes what a reader sees or
// what is copied: every format character (Unicode category Cf: the
// bidirectional controls U+202A–202E, U+2066–2069, U+200E, U+200F, U+061C,
// the zero-width U+200B–200D, U+2060, U+FEFF, the soft hyphen, the tag
// characters) and the line and paragraph separators U+2028, U+2029.
bool isInvisibleFormatCharacter(char32_t c);

// Text of several lines (code) as a view shows it: every invisible format
// character, control character (C0 other than tab and line feed, a carriage
// return not followed by a line feed, DEL, C1) and lone surrogate written as
// "⟨U+202E⟩", and long runs of combining marks bounded as withBoundedMarks
// does; the rest unchanged. A joiner between two emoji and the tags of a
// flag are drawn as the emoji they make (a family, a woman at a laptop),
// never named. A view shows this text but copies the text it was given.
QString withVisibleFormatCharacters(const QString &text);

// The part of `text` that [from, to) of withVisibleFormatCharacters(text)
// shows: what a copy of a selection of shown code gives back (a name such
// as "⟨U+202E⟩" is the character it names, a folded-marks label the marks
// it folds; a selection that ends inside either takes it whole).
QString originalOfShown(const QString &text, qsizetype from, qsizetype to);

// A name shown on one line (a file name, a path, a command): as above, with
// tab, line feed and carriage return written as "⟨U+000A⟩" too.
QString visibleName(const QString &name);

// A letter followed by more combining marks than this (U+0300 and the like,
// by the thousand) is shown with this many of them and the rest counted:
// shaping one cluster of a million marks holds a view for minutes, and no
// line break can cut it.
inline constexpr int kShownMarksPerCluster = 32;

// A run of combining marks past the bound: the label that stands for them in
// the text shown ([at, at + length) of it) and the marks it hides
// ([hiddenFrom, hiddenFrom + hiddenLength) of the text given).
struct FoldedMarks {
    qsizetype at = 0;
    qsizetype length = 0;
    qsizetype hiddenFrom = 0;
    qsizetype hiddenLength = 0;
};

// The text with every run of combining marks (Unicode categories Mn, Mc,
// Me) cut to its first kShownMarksPerCluster marks and the rest counted,
// "⟨+499,968 marks⟩"; marksBefore marks of the run precede the text (a
// piece that goes on where the one shown ended). The text itself when no
// run is that long. folds, when given, gets one entry per label.
QString withBoundedMarks(const QString &text, std::vector<FoldedMarks> *folds = nullptr, qsizetype marksBefore = 0);
// The label of count hidden marks: "⟨+1 mark⟩", "⟨+499,968 marks⟩".
QString foldedMarksLabel(qsizetype count);
// How many combining marks end the text (counting stops at `limit`).
qsizetype trailingMarks(QStringView text, qsizetype limit = kShownMarksPerCluster);

// Whether cutting the text before `at` would split what is drawn as one
// emoji or character: a surrogate pair, a sequence joined by U+200D, a
// variation selector, a skin tone, a tag or the second half of a flag. Runs
// of combining marks are not counted (they are bounded where they are
// shown, and may be cut).
bool splitsCluster(QStringView text, qsizetype at);

// How many line feeds the text holds, read at memory speed (a code block
// of megabytes is counted in well under a millisecond).
qsizetype lineFeedCount(QStringView text);

// Text for one log line: line feed, carriage return and tab as "\n", "\r",
// "\t", every other control character (ESC, DEL, C1) as "\x1B" or
// "\u0085", invisible format characters as "\u202E", so no message breaks
// the line, moves the cursor or reorders what a terminal shows.
QString escapedForLog(const QString &text);

} // namespace tandro::text

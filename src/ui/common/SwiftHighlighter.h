// Syntax colouring for code blocks and suggestions: tokens in one pass, handed to an output format.
#pragma once

#include "ui/common/StyledText.h"

#include <QString>
#include <QStringView>

#include <array>
#include <limits>
#include <optional>
#include <vector>

// Swift syntax colouring for code blocks and suggestions.
//
// highlightSwift() splits Swift source into tokens in one pass and hands them,
// in source order, to an output format chosen by the caller; every character
// of the source reaches the format exactly once, so the pieces concatenate to
// the source. StyledTextOutputFormat is the format the views use: it turns the
// tokens into a StyledText coloured with a SwiftCodeTheme.
//
//   ui::StyledText text = ui::swiftHighlightedText(code);   // default theme
//
// The tokenizer is lexical: it knows comments (nested block comments too),
// string literals (multi-line, raw, with interpolations whose code is coloured
// as code), numbers, `#` directives, attributes, keywords, and names by their
// place (a type starts upper case, a call is followed by "(", a member after a
// dot is a property, a leading-dot member is a dot access).
namespace tandro::ui {

enum class SwiftTokenKind { keyword, string, type, call, number, comment, property, dotAccess, preprocessor };
inline constexpr int kSwiftTokenKindCount = 9;

// Receives the pieces of one highlighting run.
class SwiftOutputFormatProtocol {
public:
    virtual ~SwiftOutputFormatProtocol() = default;
    virtual void addToken(QStringView text, SwiftTokenKind kind) = 0;
    // Operators, punctuation and names that are none of the token kinds.
    virtual void addPlainText(QStringView text) = 0;
    // Spaces, tabs and line breaks.
    virtual void addWhitespace(QStringView text) = 0;
};

void highlightSwift(QStringView code, SwiftOutputFormatProtocol &format);

// Colours per token kind; a kind without a colour is drawn in the plain-text
// colour.
struct SwiftCodeTheme {
    DynamicColor plainText;
    std::array<std::optional<DynamicColor>, kSwiftTokenKindCount> tokens;

    std::optional<DynamicColor> color(SwiftTokenKind kind) const { return tokens[static_cast<size_t>(kind)]; }
    // The code colours of the chat: a dark and a light variant per kind.
    static SwiftCodeTheme standard();
};

// Builds a StyledText: tokens in their kind's colour, plain text in the
// plain-text colour, whitespace with no run (it takes the view's colour).
class StyledTextOutputFormat final : public SwiftOutputFormatProtocol {
public:
    explicit StyledTextOutputFormat(SwiftCodeTheme theme) : m_theme(std::move(theme)) {}

    void addToken(QStringView text, SwiftTokenKind kind) override;
    void addPlainText(QStringView text) override;
    void addWhitespace(QStringView text) override;
    // The accumulated text; the format starts empty again.
    StyledText build();

private:
    SwiftCodeTheme m_theme;
    StyledText m_text;
};

// The code highlighted with the standard theme.
StyledText swiftHighlightedText(QStringView code);

// A place at which lexing can go on as it would from the beginning: the
// lexer outside comments, strings and interpolations, between tokens, and
// what it knew of the token before.
struct SwiftResumePoint {
    qsizetype position = 0;
    int previous = 0;
    bool memberDot = false;
    bool memberAfterOperand = false;
};

// Colours long code (a block of megabytes) a few lines at a time, with the
// standard theme. Passing over the code notes the line starts at which
// lexing can go on, so the lines asked for are lexed from the nearest one
// before them, and the code before them is passed once, without making
// runs. Code that grows (a streamed block) keeps what was known of the
// beginning it shares with the code before.
class SwiftLinesHighlight {
public:
    // The code to colour; its first `unchanged` characters are those of the
    // code before (0: none).
    void setCode(const QString &code, qsizetype unchanged = 0);
    const QString &code() const { return m_code; }
    // The runs of the code in [from, to), in its positions; a token that
    // starts before `from` or goes on after `to` is cut to it.
    QList<StyledRun> runs(qsizetype from, qsizetype to);
    // Passes the code up to `position`, lexing about `budget` characters at
    // most (a comment or string goes on to its end); true once there.
    bool passTo(qsizetype position, qsizetype budget = std::numeric_limits<qsizetype>::max());
    // How far the code has been passed.
    qsizetype passedEnd() const { return m_frontier.position; }

private:
    QString m_code;
    // Line starts, in ascending order, up to the frontier.
    std::vector<SwiftResumePoint> m_points;
    // Where the last pass stopped, between two tokens.
    SwiftResumePoint m_frontier;
    // The runs the last colouring lexed, from `from` to where it stopped.
    struct Lexed {
        qsizetype from = 0;
        qsizetype to = 0;
        QList<StyledRun> runs;
    } m_lexed;
};

// Whether a code block's language label asks for Swift colouring: "swift" in
// any case, or a file name ending in ".swift".
bool isSwiftLanguageLabel(const QString &language);

} // namespace tandro::ui

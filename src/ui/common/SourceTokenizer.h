// The light word-by-word colouring of the code and diff snippets; no parser.
#pragma once

#include "ui/common/StyledText.h"

#include <QList>
#include <QString>

// The light line-by-line colouring of the code and diff snippets. It is no
// parser: each line is split at spaces and every word gets a kind from a
// keyword table, the case of its first letter and its place after let/var.
// Comments, strings and numbers are not recognised.
namespace tandro::ui {

enum class TokenType { keyword, type, property, plain };

struct Token {
    QString text;
    TokenType type = TokenType::plain;

    friend bool operator==(const Token &, const Token &) = default;
};

// The tokens of one line (without line feed). Trailing spaces and tabs are dropped.
QList<Token> tokenize(const QString &line);

// The line as one styled text: every token in the colour of its kind.
StyledText highlightedText(const QString &line);

DynamicColor tokenColor(TokenType type);

} // namespace tandro::ui

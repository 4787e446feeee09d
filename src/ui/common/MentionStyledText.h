// A message text split into ordinary runs and @-mentions, and styled with mentions highlighted.
#pragma once

#include "ui/common/StyledTextView.h"

namespace tandro::ui {

// One run of a message text: ordinary text or an @-mention.
struct TextPart {
    QString text;
    bool isMention = false;

    friend bool operator==(const TextPart &, const TextPart &) = default;
};

// Splits a text into ordinary runs and mentions ("@" followed by word
// characters, full stops or hyphens). An empty text gives one empty run.
QList<TextPart> mentionParts(const QString &text);

// The runs as one styled text: mentions in mentionColor and medium weight,
// the rest in textColor.
StyledText mentionStyledText(const QString &text, DynamicColor textColor, DynamicColor mentionColor);

// A message text whose @-mentions stand out in a second colour and a medium
// weight. The caller sets the font (setFont) and selection on it.
class MentionStyledText final : public StyledTextView {
    Q_OBJECT
public:
    MentionStyledText(const QString &text, DynamicColor textColor, DynamicColor mentionColor,
                      QWidget *parent = nullptr);
};

} // namespace tandro::ui

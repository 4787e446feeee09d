#pragma once

#include "ui/common/StyledText.h"
#include "xcode/AutocompleteSuggestion.h"

#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

namespace tandro::ui {

class StyledTextView;

// The colours of the panel's Swift highlighting. The panel is dark in both
// appearances; the shared syntax colours still follow the appearance.
struct AutocompletePanelTheme {
    static constexpr DynamicColor plainText{QColor(230, 230, 230)};
    static constexpr DynamicColor keyword = ThemeColors::syntaxKeyword;
    static constexpr DynamicColor string{QColor(250, 204, 120)};
    static constexpr DynamicColor type = ThemeColors::syntaxType;
    static constexpr DynamicColor call{QColor(171, 217, 153)};
    static constexpr DynamicColor number{QColor(209, 173, 247)};
    static constexpr DynamicColor comment = ThemeColors::syntaxComment;
    static constexpr DynamicColor property = ThemeColors::syntaxProperty;
    static constexpr DynamicColor dotAccess{QColor(230, 230, 230)};
    static constexpr DynamicColor preprocessing{QColor(252, 140, 94)};
};

// Colours a Swift suggestion's text (the chat's highlighter with the panel's
// theme). Without one, Swift is shown plain like any other language.
using SwiftColouring = std::function<StyledText(const QString &text)>;

// The suggestion's text as the panel shows it: coloured when the language is
// Swift and a colouring is given, else plain in the panel's grey.
StyledText suggestionStyledText(const AutocompleteSuggestion &suggestion, const SwiftColouring &colouring);

// The panel's content: the code in a dark rounded well that scrolls past 280
// points, then the key hints (Tab, Esc) and the model badge. Shows nothing
// without a suggestion.
class AutocompleteSuggestionView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int idealWidth = 520;

    explicit AutocompleteSuggestionView(SwiftColouring colouring = {}, QWidget *parent = nullptr);

    void setSuggestion(std::optional<AutocompleteSuggestion> suggestion);
    const std::optional<AutocompleteSuggestion> &suggestion() const { return m_suggestion; }
    // The badge text, empty without a model.
    QString badgeText() const;
    const StyledText &shownText() const;

    // The view's ideal size: 520 wide, as tall as its content.
    QSize fittingSize() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int codeAreaHeight(int width) const;
    void layoutContent();

    SwiftColouring m_colouring;
    std::optional<AutocompleteSuggestion> m_suggestion;
    QScrollArea *m_scroll;
    StyledTextView *m_text;
};

} // namespace tandro::ui

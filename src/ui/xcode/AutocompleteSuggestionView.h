// The inline suggestion panel's content: the code in a scrolling dark well, key hints and the model badge.
#pragma once

#include "ui/common/StyledText.h"
#include "ui/common/SwiftHighlighter.h"
#include "xcode/AutocompleteSuggestion.h"

#include <QWidget>

#include <optional>

class QScrollArea;

namespace tandro::ui {

class StyledTextView;

// The colours of the panel's text. The panel is dark in both appearances; the
// shared syntax colours still follow the appearance.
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

// The chat's Swift highlighting in the panel's colours.
SwiftCodeTheme autocompletePanelSwiftTheme();

// The suggestion's text as the panel shows it: highlighted when the language
// is Swift, else plain in the panel's grey.
StyledText suggestionStyledText(const AutocompleteSuggestion &suggestion);

// The panel's content: the code in a dark rounded well that scrolls past 280
// points, then the key hints (Tab, Esc) and the model badge. Shows nothing
// without a suggestion.
class AutocompleteSuggestionView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int idealWidth = 520;

    explicit AutocompleteSuggestionView(QWidget *parent = nullptr);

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

    std::optional<AutocompleteSuggestion> m_suggestion;
    QScrollArea *m_scroll;
    StyledTextView *m_text;
};

} // namespace tandro::ui

// The model's reasoning as a card: "Thinking..." while it streams, then "Thought process", text on a click.
#pragma once

#include "base/Clock.h"
#include "ui/common/Animation.h"

#include <QWidget>

#include <array>

class QTextEdit;

// The model's reasoning: a card whose header says "Thinking..." with a pulsing
// icon and three dots while the reasoning streams and "Thought process" once
// it is done; a click on the header shows the text in a box at most 200 high,
// which follows the newest text only while it streams.
namespace tandro::ui {

class ChatRowButton;
class TextLabel;
class TurningSymbol;
class SymbolView;

class ThinkingView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxTextHeight = 200;

    ThinkingView(const QString &message, bool isStreaming, Clock &clock = Clock::system(), QWidget *parent = nullptr);

    // A newer state of the part. Text that extends the shown text is appended.
    void setThinking(const QString &message, bool isStreaming);
    const QString &message() const { return m_message; }
    // As wide as a message part may be: the list narrows it to what it has.
    QSize sizeHint() const override;
    bool isStreaming() const { return m_streaming; }

    bool isExpanded() const { return m_expanded; }
    void toggleExpanded();

    // The dot opacities and the icon's pulse, for the animation.
    std::array<double, 3> dotOpacity() const { return m_dots; }
    double pulseOpacity() const { return m_pulse; }

    ChatRowButton *header() const { return m_header; }
    TextLabel *titleLabel() const { return m_title; }
    QTextEdit *textBox() const { return m_text; }
    QWidget *dots() const { return m_dotsView; }
    QWidget *badge() const { return m_badge; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void startAnimations();
    void stopAnimations();
    void scrollToEnd();
    void updateTextHeight();

    QString m_message;
    bool m_streaming;
    bool m_expanded = false;
    std::array<double, 3> m_dots{0.3, 0.3, 0.3};
    double m_pulse = 1.0;
    ChatRowButton *m_header;
    QWidget *m_badge;
    TextLabel *m_title;
    QWidget *m_dotsView;
    TurningSymbol *m_chevron;
    QWidget *m_divider;
    QTextEdit *m_text;
    FrameTicker m_ticker;
    Transition m_chevronTurn;
};

} // namespace tandro::ui

// The "Copy" button of code views, which shows "Copied" with a check mark for a while after each click.
#pragma once

#include "ui/common/Animation.h"
#include "ui/common/Theme.h"

#include <QAbstractButton>

namespace tandro::ui {

// Puts one plain string on the clipboard (clearing it first).
void copyToClipboard(const QString &text);

// The "Copy" button of code views: a symbol and a label on a rounded fill.
// A click copies the text, turns the label to "Copied" with a check mark in
// the success colour (eased over 0.2 s) and turns it back after the reset
// delay. Every click schedules its own reset; none is cancelled.
class CopyButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Style {
        qreal symbolSize = 10;
        FontSpec font = textStyle(TextStyle::caption2, QFont::Medium, FontDesign::rounded);
        QMargins padding{8, 4, 8, 4};
        qreal radius = 4;
        int spacing = 4;
        Duration resetDelay{2000};
    };

    CopyButton(std::function<QString()> copyText, Style style, Clock &clock = Clock::system(),
               QWidget *parent = nullptr);
    explicit CopyButton(std::function<QString()> copyText, Clock &clock = Clock::system(), QWidget *parent = nullptr);
    // Pending resets end with the button.
    ~CopyButton() override;

    bool isCopied() const { return m_copied; }
    QString label() const;
    QString symbol() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void copiedChanged(bool copied);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void copy();
    void setCopied(bool copied);

    std::function<QString()> m_copyText;
    Style m_style;
    Clock &m_clock;
    bool m_copied = false;
    double m_progress = 0; // 0: "Copy", 1: "Copied"
    Transition m_transition;
    QList<Clock::TimerId> m_pendingResets;
};

} // namespace tandro::ui

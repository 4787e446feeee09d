// The plain rounded button of the chat's bars: symbols and a title, cut with a tooltip when short of room.
#pragma once

#include "ui/common/Theme.h"

#include <QAbstractButton>

namespace tandro::ui {

// A plain button of the chat's bars: an optional leading symbol, an optional
// title and an optional trailing symbol in one foreground colour, on a
// rounded fill (clear by default), padded, no bezel. With a fixed size the
// content is centred in it; otherwise the button is as large as its content,
// or narrower where its row is short of room: the title is then cut ("…"),
// and shows whole as the tooltip (unless the owner gave one) and to
// assistive technology.
//
//   auto *toggle = new ChatPillButton(u"bolt.fill"_s, u"Auto-Apply"_s);
//   toggle->setFont(ChatFonts::rounded12Medium);
//   toggle->setColors(SystemColors::secondary, SystemColors::secondary.opacity(0.1));
class ChatPillButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChatPillButton(QString symbol = {}, QString title = {}, QWidget *parent = nullptr);

    void setSymbol(const QString &symbol, qreal size = 12);
    QString symbol() const { return m_symbol; }
    void setTrailingSymbol(const QString &symbol, qreal size = 8);
    QString trailingSymbol() const { return m_trailing; }
    void setTitle(const QString &title);
    QString title() const { return text(); }
    void setFontSpec(FontSpec font);
    void setColors(DynamicColor foreground, DynamicColor background);
    DynamicColor foreground() const { return m_foreground; }
    DynamicColor background() const { return m_background; }
    void setStroke(DynamicColor color, qreal width);
    void setRadius(qreal radius);
    void setPadding(int horizontal, int vertical);
    void setSpacing(int spacing);
    // Fixed square or rectangle; empty: sized by content.
    void setFrameSize(QSize size);
    // A circle instead of the rounded rectangle.
    void setCircular(bool circular);

    QSize sizeHint() const override;
    // The symbols and an ellipsis in place of the title.
    QSize minimumSizeHint() const override;
    // Whether the title is cut at the current width.
    bool isTitleElided() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The room the title has at the current width.
    qreal titleRoom() const;
    void followElision();

    QString m_symbol;
    qreal m_symbolSize = 12;
    QString m_trailing;
    qreal m_trailingSize = 8;
    FontSpec m_font = ThemeFonts::callout;
    DynamicColor m_foreground = ThemeColors::textPrimary;
    DynamicColor m_background = SystemColors::clear;
    DynamicColor m_stroke = SystemColors::clear;
    qreal m_strokeWidth = 0;
    qreal m_radius = 6;
    int m_padH = 8;
    int m_padV = 6;
    int m_spacing = 6;
    QSize m_frame;
    bool m_circular = false;
    // The tooltip the button gave itself while its title is cut.
    QString m_elisionTip;
};

} // namespace tandro::ui

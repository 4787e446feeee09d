// Controls shared by the tool-server and agent tools pages: fields, search, a segment picker, badges, sheets.
#pragma once

#include "ui/common/SegmentedChoice.h"
#include "ui/common/Theme.h"
#include "ui/settings/SettingsWidgets.h"

#include <QDialog>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLayout;
class QScrollArea;

// Pieces shared by the tool-server pages, their sheets and the agent tools
// page: plain text fields, the search field, the capsule segment picker,
// capsule badges and buttons.
namespace tandro::ui {

class SymbolView;
class TextLabel;

// A single-line field without chrome (its container draws the background),
// text in the theme's primary colour.
QLineEdit *mcpPlainField(const QString &placeholder, FontSpec font, QWidget *parent = nullptr);

// A field with its own rounded background, inset and outline.
QWidget *mcpBoxedField(QLineEdit *field, int inset, DynamicColor fill, DynamicColor outline, qreal radius = 8);

// A search row: magnifying glass, the field, and a clear button shown while
// the field holds any text (a space included).
class MCPSearchField : public QWidget {
    Q_OBJECT
public:
    explicit MCPSearchField(const QString &placeholder, QWidget *parent = nullptr);
    QString text() const;
    void setText(const QString &text);
    QLineEdit *field() const { return m_field; }
    QAbstractButton *clearButton() const { return m_clear; }

Q_SIGNALS:
    void textChanged(const QString &text);

private:
    QLineEdit *m_field;
    QAbstractButton *m_clear;
};

// A row of capsule segments in a capsule; the chosen one is semibold on the
// surface colour.
class MCPSegmentPicker : public SegmentedChoice {
    Q_OBJECT
public:
    // `name` is what assistive technology calls the picker.
    explicit MCPSegmentPicker(const QStringList &labels, const QString &name, QWidget *parent = nullptr);
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    QAbstractButton *segment(int index) const { return m_segments.value(index); }

    int segmentCount() const override { return int(m_segments.size()); }
    QString segmentTitle(int segment) const override;
    QRectF segmentRect(int segment) const override;
    int chosenSegment() const override { return m_current; }
    void chooseSegment(int segment) override { setCurrentIndex(segment); }

Q_SIGNALS:
    void currentIndexChanged(int index);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void restyle();

    QList<SettingsContentButton *> m_segments;
    QList<TextLabel *> m_labels;
    int m_current = 0;
};

// Text (and an optional leading symbol) on a capsule of its own.
QWidget *mcpBadge(const QString &text, DynamicColor color, DynamicColor fill, int horizontal, int vertical,
                  const QString &symbol = {}, FontSpec font = textStyle(TextStyle::caption2, QFont::Medium, FontDesign::rounded));

// A plain button showing only its label text.
SettingsContentButton *mcpTextButton(const QString &text, FontSpec font, DynamicColor color, int horizontal = 0,
                                     int vertical = 0);

// A filled button: optional symbol, then text, both in `foreground`.
SettingsContentButton *mcpFilledButton(const QString &symbol, qreal symbolSize, const QString &text, FontSpec font,
                                       DynamicColor foreground, DynamicColor fill, int horizontal, int vertical,
                                       int spacing, qreal radius = 999);

// A plain button showing one symbol.
SettingsContentButton *mcpSymbolButton(const QString &symbol, qreal size, DynamicColor color);

// A filled dot of the given diameter.
class MCPStatusDot : public QWidget {
    Q_OBJECT
public:
    explicit MCPStatusDot(int diameter, DynamicColor color = SystemColors::secondary, QWidget *parent = nullptr);
    void setColor(DynamicColor color);
    DynamicColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DynamicColor m_color;
};

// Dims a widget (0.5 when disabled) and switches it on or off.
void mcpSetActionEnabled(SettingsContentButton *button, bool enabled);

// A scroll area without frame around content, stretched to its width; it
// scrolls sideways only where the content cannot be as narrow as the room.
QScrollArea *mcpScrollArea(QWidget *content);

// A modal sheet of fixed size over the window of its parent, on the theme's
// window background.
class MCPSheet : public QDialog {
    Q_OBJECT
public:
    MCPSheet(QSize size, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The platform's indigo and the colour a gallery entry names.
inline constexpr DynamicColor mcpIndigo{rgb(0x5E5CE6), rgb(0x5856D6)};
DynamicColor mcpNamedColor(const QString &name);

// Deletes every item of a layout together with its widgets.
void mcpClearLayout(QLayout *layout);

} // namespace tandro::ui

// Controls shared by the documentation and test generator pages: a segmented picker and a toggle row.
#pragma once

#include "ui/common/SegmentedChoice.h"
#include "ui/common/Theme.h"

#include <QCheckBox>
#include <QStringList>
#include <QWidget>

class QMouseEvent;
class QVBoxLayout;

namespace tandro {
class Clock;
}

// Pieces shared by the documentation and test generator pages.
namespace tandro::ui {

// A segmented picker: one segment per option; the selected one is the option
// equal to the shown value, none when no option equals it. A click on a
// segment (or an arrow key) emits chosen() with its option; the picker does
// not select it itself, the page shows what its view model then holds. Its
// accessible name is its label's text.
class GeneratorSegmentedControl : public SegmentedChoice {
    Q_OBJECT
public:
    GeneratorSegmentedControl(QStringList options, const QString &label, QWidget *parent = nullptr);
    void setValue(const QString &value);
    int selectedIndex() const { return m_options.indexOf(m_value); }
    const QStringList &options() const { return m_options; }
    // What a click on the segment of option does.
    void choose(const QString &option);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    int segmentCount() const override { return int(m_options.size()); }
    QString segmentTitle(int segment) const override { return m_options.value(segment); }
    QRectF segmentRect(int segment) const override;
    int chosenSegment() const override { return selectedIndex(); }
    void chooseSegment(int segment) override { choose(m_options.value(segment)); }

Q_SIGNALS:
    void chosen(const QString &option);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QStringList m_options;
    QString m_value;
};

// A check box beside a title over a caption; the whole row is the control.
class GeneratorToggleRow : public QWidget {
    Q_OBJECT
public:
    GeneratorToggleRow(const QString &title, FontSpec titleFont, const QString &caption, QWidget *parent = nullptr);
    QCheckBox *checkBox() const { return m_box; }
    // Shows value without reporting it as a change.
    void showValue(bool value);

Q_SIGNALS:
    void toggled(bool value);

private:
    QCheckBox *m_box;
};

// "Use <command> in chat to …" on an accent-tinted rounded rectangle.
QWidget *generatorUsageHint(const QString &command, const QString &rest);
// The page's header: its description over the usage hint.
QLayout *generatorHeader(const QString &description, const QString &command, const QString &rest);
// Lays page out as the spinner shown while loading, then the content.
void layOutGeneratorPage(QWidget *page, QWidget *spinner, QWidget *content);
// A box of tips: a symbol and title over caption lines, tinted with color.
QWidget *generatorTipsBox(const QString &symbol, const QString &title, const QStringList &lines, DynamicColor color);
// The spinner shown while the page's settings load, 100 points below the top.
QWidget *generatorLoadingIndicator(Clock &clock);
// A section title (title 3, semibold).
QWidget *generatorSectionTitle(const QString &title);
// Draws a widget and its children at the given opacity (1: untouched).
void setGeneratorDimmed(QWidget *widget, bool dimmed);

FontSpec generatorFont(TextStyle style, QFont::Weight weight = QFont::Normal,
                       FontDesign design = FontDesign::rounded);

} // namespace tandro::ui

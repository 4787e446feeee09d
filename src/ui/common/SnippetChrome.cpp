// How the snippet frame draws its outline over its children and the header its fill.
#include "ui/common/SnippetChrome.h"

#include "ui/common/CopyButton.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QChildEvent>
#include <QPainter>
#include <QPainterPath>

namespace tandro::ui {

namespace {

// A parent paints before its children, so a stroke drawn by the frame itself would be covered by
// them. This child lies on top instead and asks the frame for its radius and width at each paint.
class Outline final : public QWidget {
public:
    explicit Outline(SnippetFrame *frame) : QWidget(frame), m_frame(frame)
    {
        // The overlay spans the whole frame; without this it would take the clicks meant for the
        // widgets under it, such as the copy button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        strokeRoundedRect(painter, rect(), m_frame->cornerRadius(), ComponentColors::surface.current(),
                          m_frame->outlineWidth());
    }

private:
    SnippetFrame *m_frame;
};

} // namespace

SnippetFrame::SnippetFrame(bool collapsed, QWidget *parent) : QWidget(parent), m_collapsed(collapsed)
{
    m_outline = new Outline(this);
    repaintOnAppearanceChange(this);
    repaintOnAppearanceChange(m_outline);
}

void SnippetFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    fillRoundedRect(painter, rect(), cornerRadius(), ComponentColors::tertiaryBackground.current());
}

void SnippetFrame::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The outline is in no layout, so its size has to follow the frame here.
    m_outline->setGeometry(rect());
    m_outline->raise();
}

// Creating the outline sends this event before m_outline has been assigned, hence the null check.
void SnippetFrame::childEvent(QChildEvent *event)
{
    QWidget::childEvent(event);
    // Keep the outline above children added later.
    if (event->added() && m_outline && event->child() != m_outline)
        m_outline->raise();
}

SnippetHeader::SnippetHeader(std::function<QString()> copyText, qreal cornerRadius, Clock &clock, QWidget *parent)
    : QWidget(parent), m_radius(cornerRadius)
{
    auto *row = hstack(8, padding(12, 8));
    auto *label = hstack(6);
    label->addWidget(new SymbolView(QStringLiteral("swift"), 11, SystemColors::orange));
    auto *title = new TextLabel(QStringLiteral("Swift"), textStyle(TextStyle::caption2, QFont::Medium, FontDesign::rounded),
                                ComponentColors::secondaryText);
    title->setWordWrap(false);
    label->addWidget(title);
    row->addLayout(label);
    // The stretch takes the spare width and so pushes the copy button to the far end.
    row->addStretch(1);
    m_copy = new CopyButton(std::move(copyText), clock);
    row->addWidget(m_copy);
    setLayout(row);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    repaintOnAppearanceChange(this);
}

void SnippetHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The fill covers the header's whole rectangle within the frame's rounded top corners.
    QPainterPath clip;
    // The path runs two radii past the bottom edge, which puts its lower curves outside the
    // widget. At height 36 and radius 10 it ends at 56 and starts to curve at 46, so the bottom
    // corners stay square. Radius 0 gives a plain rectangle.
    clip.addRoundedRect(QRectF(0, 0, width(), height() + m_radius * 2), m_radius, m_radius);
    painter.setClipPath(clip);
    painter.fillRect(rect(), ComponentColors::subtleFill.current());
}

} // namespace tandro::ui

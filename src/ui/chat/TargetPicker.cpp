#include "ui/chat/TargetPicker.h"

#include "chat/ChatViewModel.h"
#include "ui/chat/ChatPopoverFlag.h"
#include "ui/chat/ChatWindowObserver.h"
#include "ui/common/PopoverKit.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QPointer>
#include <QScrollArea>

namespace tandro::ui {

TargetPickerPopover::TargetPickerPopover(ChatWindowObserver &observer, QWidget *parent)
    : PopoverCard(12, parent), m_observer(observer)
{
    setScaledFixedSize(this, {320, 300}, ScreenBound::yes);
    stack()->addWidget(popoverHeader(QStringLiteral("target"), ComponentColors::accent, QStringLiteral("Target Files")));
    stack()->addWidget(new Divider(ComponentColors::accent.opacity(0.1)));
    m_content = new QWidget;
    m_content->setLayout(vstack(8, padding(8)));
    QScrollArea *scroll = transparentScrollArea(m_content);
    stack()->addWidget(scroll, 1);
    connect(&observer, &ChatWindowObserver::currentContextChanged, this, &TargetPickerPopover::refresh);
    refresh();
}

TargetPickerPopover *TargetPickerPopover::presentTargetPicker(ChatViewModel &model, ChatWindowObserver &observer,
                                                              QWidget *anchor)
{
    return presentWhileFlag(new TargetPickerPopover(observer, anchor), ChatPanels::of(model),
                            &ChatPanels::showTargetPicker, &ChatPanels::setShowTargetPicker,
                            &ChatPanels::showTargetPickerChanged, anchor);
}

std::optional<QString> TargetPickerPopover::targetName() const
{
    const std::optional<CodeContext> context = m_observer.currentContext();
    if (!context)
        return std::nullopt;
    return context->targetName;
}

void TargetPickerPopover::refresh()
{
    QLayout *layout = m_content->layout();
    clearRebuiltLayout(layout);
    m_row = nullptr;
    m_empty = nullptr;
    auto *column = static_cast<QVBoxLayout *>(layout);
    if (const std::optional<QString> name = targetName()) {
        auto *label = hstack(12, padding(16, 12));
        label->addWidget(new SymbolView(QStringLiteral("target"), 16, SystemColors::green));
        auto *texts = vstack(4);
        auto *title = new TextLabel(*name, textStyle(TextStyle::body, QFont::Medium, FontDesign::rounded),
                                    ComponentColors::primaryText);
        title->setMaxLines(1); // cut, with an ellipsis
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        title->setObjectName(QStringLiteral("targetName"));
        texts->addWidget(title);
        auto *focused = new TextLabel(QStringLiteral("Currently focused"),
                                      textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded), SystemColors::greenText);
        focused->setWordWrap(false);
        texts->addWidget(focused);
        label->addLayout(texts, 1);
        label->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 16, SystemColors::green));
        m_row = new RowButton(label);
        m_row->setFill(SystemColors::green.opacity(0.1));
        m_row->setStroke(SystemColors::green.opacity(0.3), 1);
        m_row->setRadius(8);
        m_row->setAccessibleName(*name);
        connect(m_row, &QAbstractButton::clicked, this, &QWidget::close);
        column->addWidget(m_row);
    } else {
        m_empty = popoverEmptyState(QStringLiteral("target"), QStringLiteral("No file selected"),
                                    QStringLiteral("Focus on a file in Xcode to see it here"),
                                    {32, ComponentColors::secondaryText,
                                     textStyle(TextStyle::body, QFont::Normal, FontDesign::rounded),
                                     ComponentColors::secondaryText, QMargins(8, 40, 8, 40)});
        column->addWidget(m_empty);
    }
    column->addStretch(1);
}

} // namespace tandro::ui

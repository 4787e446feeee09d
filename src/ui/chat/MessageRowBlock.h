// A block of consecutive message rows placed by hand, unbuilt rows holding only an estimated height.
#pragma once

#include "model/ChatMessage.h"
#include "ui/chat/ChatMessageList.h"

#include <QWidget>

#include <vector>

// A block of consecutive rows of the message list.
namespace tandro::ui {

// The block places its rows itself, one under the other at their heights
// with a fixed spacing, and takes the height they make together. A row that
// has not come near the view is only its message and an estimated height:
// it gets its widget when it is built or asked for, so a long chat costs no
// widget (and no layout item) per message it has not shown; a row far from
// the view again is released to that state.
class MessageRowBlock final : public QWidget {
    Q_OBJECT
public:
    MessageRowBlock(const MessagePartViews &views, const MessagePartContext &context, int spacing, QWidget *parent);

    int count() const { return static_cast<int>(m_rows.size()); }
    void append(const ChatMessage &message);
    // Drops the rows from `count` on.
    void truncate(int count);
    const ChatMessage &message(int slot) const { return m_rows[static_cast<size_t>(slot)].message; }
    void setMessage(int slot, const ChatMessage &message);
    // The row's widget, made (unbuilt and hidden, in its place) if it has
    // none yet.
    MessageRowView *view(int slot);
    bool isBuilt(int slot) const;
    void build(int slot);
    // Drops the row's widget; the row keeps its last height until it is
    // built again.
    void release(int slot);
    bool hasView(int slot) const { return m_rows[static_cast<size_t>(slot)].view != nullptr; }
    // How many of the rows have their widget.
    int viewCount() const { return m_viewCount; }
    // The row's place in the block, as last placed.
    int top(int slot) const { return m_rows[static_cast<size_t>(slot)].top; }
    int height(int slot) const { return m_rows[static_cast<size_t>(slot)].height; }
    // Takes the rows' present heights, puts each row in its place and takes
    // the height they make together.
    void place();

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Row {
        ChatMessage message;
        MessageRowView *view = nullptr;
        int height = 0;
        int top = 0;
    };
    const MessagePartViews &m_partViews;
    MessagePartContext m_context;
    int m_spacing;
    std::vector<Row> m_rows;
    int m_viewCount = 0;
};

} // namespace tandro::ui

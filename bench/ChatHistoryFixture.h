// A chat history of many messages for the message list's benchmarks, and the list's size in the window.
#pragma once

#include "base/Clock.h"
#include "model/ChatMessage.h"
#include "ui/chat/ChatMessageList.h"

#include <QCoreApplication>
#include <QList>
#include <QScrollArea>
#include <QScrollBar>
#include <QString>
#include <QUuid>

namespace tandro::bench {

// The message list's size in the window: its width and the screen's height.
inline constexpr int kListWidth = 440;
inline constexpr int kListScreen = 700;

// A chat of `count` messages before the one measured: questions and answers
// in turn, each its number put into its text.
inline QList<ChatMessage> chatHistory(int count, const QString &question, const QString &answer)
{
    QList<ChatMessage> messages;
    for (int i = 0; i < count; ++i) {
        ChatMessage m;
        m.id = QUuid::createUuid();
        m.isFromUser = i % 2 == 0;
        m.content = {MessageContent::text((m.isFromUser ? question : answer).arg(i))};
        messages.append(m);
    }
    return messages;
}

// An answer as answers go: three paragraphs of prose with inline marks and a
// link, then a Swift block, over and over, cut at `size` characters.
inline QString proseAndCodeAnswer(qsizetype size)
{
    const QString paragraph = QStringLiteral(
        "The view keeps its **state** in a `@State` property, and the body reads it on every update. "
        "When the user taps the button the count grows by one, and *SwiftUI* draws the text again. "
        "See [the guide](https://example.com/guide) for more on state and bindings.\n\n");
    const QString block = QStringLiteral(
        "```swift\nstruct CounterView: View {\n    @State private var count = 0\n\n"
        "    var body: some View {\n        Button(\"Tapped \\(count) times\") { count += 1 }\n"
        "            .padding(.horizontal, 12)\n    }\n}\n```\n\n");
    QString text;
    text.reserve(size + block.size());
    int i = 0;
    while (text.size() < size)
        text += (++i % 4 == 0) ? block : paragraph;
    text.truncate(size);
    return text;
}

// The message list in a scroll area of the window's size, shown.
struct ChatListWindow {
    QScrollArea area;
    ui::ChatMessageList *list = new ui::ChatMessageList(nullptr, Clock::system());

    ChatListWindow()
    {
        area.setWidgetResizable(true);
        area.setWidget(list);
        area.resize(kListWidth, kListScreen);
        area.show();
    }

    // Scrolls to the end and paints through the window's backing store, as a
    // shown window does (a render() into an image would walk every row).
    void toEnd()
    {
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        area.viewport()->update();
        QCoreApplication::processEvents();
    }

    // Shows `messages` with an empty answer appended, still being sent, and
    // settles at the end, as the window is when a question was just sent.
    void startAnswer(QList<ChatMessage> &messages)
    {
        ChatMessage answer;
        answer.id = QUuid::createUuid();
        answer.content = {MessageContent::text(QString())};
        messages.append(answer);
        list->setMessages(messages, true);
        QCoreApplication::processEvents();
        for (int i = 0; i < 3; ++i)
            toEnd();
    }

    // One frame of the stream: the answer's text so far given to the list,
    // laid out, scrolled to the end and painted.
    void showAnswer(QList<ChatMessage> &messages, const QString &text, bool sending)
    {
        messages.last().content = {MessageContent::text(text)};
        list->setMessages(messages, sending);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        toEnd();
    }
};

} // namespace tandro::bench

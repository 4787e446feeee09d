// A readable one-line description of message parts, so tests compare whole part lists.
#pragma once

// A one-line description of message parts, so that tests compare whole part
// lists against readable expectations:
//   text("Intro\n") | progress(edit /a.swift 12 queued) | exec(grep_project running)
#include "apply/QueuedCodeBlock.h"
#include "model/MessageContent.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tandro::test {

// Turns message parts and queued code blocks into one line of text, so that a test can compare a
// whole list with a single string. The overloads of describe handle a part, a list of parts and a
// queue; the lists join their entries with " | ", and an empty list gives an empty string. Free
// text passes through quoted, which keeps line feeds and quotes visible on the one line.
inline QString quoted(QString text)
{
    // Backslashes are doubled first; done later, this would also double the ones added for line
    // feeds and quotes.
    text.replace(u'\\', QStringLiteral("\\\\")).replace(u'\n', QStringLiteral("\\n")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + text + u'"';
}

// Tries one kind after another, as the pointer is null for a part of a different kind. Kinds not
// listed show only their number.
inline QString describe(const MessageContent &part)
{
    if (const auto *t = part.as<MessageContent::Text>())
        return QStringLiteral("text(%1)").arg(quoted(t->text));
    if (const auto *t = part.as<MessageContent::Thinking>())
        return QStringLiteral("thinking(%1%2)").arg(quoted(t->text), t->isStreaming ? QStringLiteral(" streaming") : QString());
    if (const auto *p = part.as<CodeApplicationProgress>())
        return QStringLiteral("progress(%1 %2 %3 %4)")
            .arg(p->commandType, p->filePath)
            .arg(p->accumulatedChars)
            .arg(CodeApplicationProgress::Status::rawValue(p->status.type()));
    if (const auto *e = part.as<CommandExecution>()) {
        // Output that is set but empty still prints as "", so a test can tell it from output that
        // is not set.
        QString out = QStringLiteral("exec(%1 %2").arg(e->command, CommandExecution::rawValue(e->status).toLower());
        if (e->output)
            out += u' ' + quoted(*e->output);
        if (e->errorMessage)
            out += QStringLiteral(" error=") + quoted(*e->errorMessage);
        return out + u')';
    }
    if (const auto *p = part.as<Plan>())
        return QStringLiteral("plan(%1 %2)").arg(p->title, rawValue(p->status));
    return QStringLiteral("other(%1)").arg(int(part.kind()));
}

inline QString describe(const QList<MessageContent> &parts)
{
    QStringList out;
    for (const MessageContent &p : parts)
        out.append(describe(p));
    return out.join(QStringLiteral(" | "));
}

// "edit /p/A.swift swift @1 "code"" per queued block.
inline QString describe(const QList<QueuedCodeBlock> &queue)
{
    QStringList out;
    for (const auto &b : queue)
        out.append(QStringLiteral("%1 %2 %3 @%4 %5")
                       .arg(CodeApplicationCommand::rawValue(b.command.type), b.command.filePath, b.command.language)
                       .arg(b.segmentIndex)
                       .arg(quoted(b.code)));
    return out.join(QStringLiteral(" | "));
}

} // namespace tandro::test

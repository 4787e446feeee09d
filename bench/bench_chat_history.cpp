// One agent round's rendering of the history: 300 messages with 10 images of
// 1 MB and 40 mentioned files of 50 KB, turned into backend messages and
// written as the request body.
#include "model/ChatMessage.h"
#include "wire/CompletionRequest.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>

using namespace tandro;

namespace {

// A PNG of noise, which does not compress: about 1 MB.
ImageAttachment noiseImage(quint32 seed)
{
    QImage image(600, 580, QImage::Format_RGB888);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y)
        random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.bytesPerLine() / 4);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return ImageAttachment::fromData(bytes, ImageMimeType::png, QStringLiteral("shot.png"));
}

QList<ChatMessage> history()
{
    const QString line = QStringLiteral("    let value = compute(items.map { $0.weight * factor }) // keep it simple\n");
    QString fileText;
    while (fileText.size() < 50 * 1024)
        fileText += line;

    QList<ChatMessage> messages;
    int images = 0;
    int files = 0;
    for (int i = 0; i < 300; ++i) {
        ChatMessage m{QUuid::createUuid(), {}, false, QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt};
        switch (i % 6) {
        case 0: // the user asks, with the open file, a picture now and then and mentioned files
            m.isFromUser = true;
            m.fileContextPayload = QStringLiteral("`Main.swift` (`/p/Main.swift`)\n```swift\n") + line.repeated(40) +
                                   QStringLiteral("\n```");
            m.content.append(MessageContent::text(QStringLiteral("Please refactor the list so rows load lazily.")));
            if (images < 10 && i % 30 == 0)
                m.content.append(MessageContent::image(noiseImage(quint32(++images))));
            for (int k = 0; k < 2 && files < 40; ++k, ++files)
                m.content.append(MessageContent::mentionedFile(
                    MentionedFileInfo{QStringLiteral("File%1.swift").arg(files), QStringLiteral("/p/File%1.swift").arg(files),
                                      fileText, QStringLiteral("swift")}));
            break;
        case 1: { // the model calls a tool
            const ToolCall call{QStringLiteral("call_%1").arg(i), QStringLiteral("function"),
                                {QStringLiteral("read_files"), QStringLiteral("{\"file_paths\":[\"/p/Main.swift\"]}")}};
            m.content = {MessageContent::thinking(QStringLiteral("I should read the file."), false),
                         MessageContent::text(QString()), MessageContent::toolCall(call)};
            m.toolCalls = QList<ToolCall>{call};
            break;
        }
        case 2: // the tool answers
            m.content = {MessageContent::toolResult(line.repeated(30), QStringLiteral("call_%1").arg(i - 1))};
            break;
        case 3: // the model applies changes
            m.content = {MessageContent::text(QStringLiteral("Here is the change.")),
                         MessageContent::changeSummary(ChangeSet{
                             QUuid::createUuid(),
                             {CodeChangeSummary{QUuid::createUuid(), QStringLiteral("Main.swift"), QStringLiteral("Main.swift"),
                                                20, 4, line.repeated(40), 1, QStringLiteral("edit"), std::nullopt,
                                                std::nullopt}}})};
            break;
        case 4: // a plan
            m.content = {MessageContent::plan(Plan{QUuid::createUuid(),
                                                   QStringLiteral("Lazy rows"),
                                                   {PlanStep{QUuid::createUuid(), 1, QStringLiteral("Read"), {}, PlanStepStatus::completed},
                                                    PlanStep{QUuid::createUuid(), 2, QStringLiteral("Edit"), {}, PlanStepStatus::pending}},
                                                   PlanStatus::executing})};
            break;
        default: // a plain answer
            m.content = {MessageContent::text(line.repeated(10))};
            break;
        }
        messages.append(std::move(m));
    }
    return messages;
}

QByteArray renderRound(const QList<ChatMessage> &messages)
{
    CompletionRequest request{QStringLiteral("claude-3-5-sonnet-20241022"), {}, std::nullopt, 0.7, true,
                              QList<ToolDefinition>{}, QStringLiteral("auto"), QStringLiteral("chat"), true};
    request.messages.reserve(messages.size() + 1);
    request.messages.append(MessagePayload{QStringLiteral("system"), MessagePayloadContent::string(QStringLiteral("You are helpful.")),
                                           std::nullopt, std::nullopt, std::nullopt});
    for (const ChatMessage &m : messages)
        request.messages.append(m.toMessagePayload());
    return request.toBytes();
}

// Timed: every round after the first, which encodes each image's Base64 once
// for all later rounds (its time is shown as first_round_ms).
void renderHistory(benchmark::State &state)
{
    const QList<ChatMessage> messages = history();
    QElapsedTimer first;
    first.start();
    qint64 bytes = renderRound(messages).size();
    state.counters["first_round_ms"] = double(first.nsecsElapsed()) / 1e6;
    for (auto _ : state) {
        const QByteArray body = renderRound(messages);
        bytes = body.size();
        benchmark::DoNotOptimize(body.constData());
    }
    state.counters["body_MB"] = double(bytes) / (1024.0 * 1024.0);
}

} // namespace

BENCHMARK(renderHistory)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();

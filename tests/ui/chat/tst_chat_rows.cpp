#include "ui/common/Screenshot.h"
#include "support/ChatFixture.h"
#include "support/EncodedImage.h"
#include "support/TestMain.h"
#include "ui/chat/ChatPanels.h"
#include "ui/chat/ChatEmptyStateView.h"
#include "ui/chat/ChatHeaderView.h"
#include "ui/chat/ChatHistoryPopover.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatRowWidgets.h"
#include "ui/chat/ChatWindowDoubles.h"
#include "ui/chat/CodeApplicationProgressView.h"
#include "ui/chat/CodeChangesSummaryView.h"
#include "ui/chat/CommandExecutionView.h"
#include "ui/chat/FloatingPlanView.h"
#include "ui/chat/MessageImageView.h"
#include <QFileDialog>
#include "ui/common/ThemedFileDialog.h"
#include "ui/chat/ThinkingView.h"
#include "ui/chat/ToolCallRowView.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/Popover.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include "support/TestFolder.h"
#include <QTest>
#include <QTextEdit>

#include <sys/stat.h>
#include <unistd.h>

using namespace tandro;
using namespace tandro::ui;
using namespace std::chrono_literals;

namespace chat_rows_test {

namespace {

void settleRows()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

CodeChangeSummary rowChange(const QString &name, qint64 additions, qint64 deletions)
{
    CodeChangeSummary change;
    change.id = QUuid::createUuid();
    change.fileName = name;
    change.filePath = QStringLiteral("Sources/") + name;
    change.additions = additions;
    change.deletions = deletions;
    change.codeSnippet = QStringLiteral("struct A {}\nlet b = 2\n");
    return change;
}

CommandExecution rowRun(CommandExecution::Status status, std::optional<QString> output,
                        CommandExecution::ExecutionType type = CommandExecution::ExecutionType::terminal())
{
    CommandExecution run;
    run.id = QUuid::createUuid();
    run.command = QStringLiteral("swift build");
    run.status = status;
    run.output = std::move(output);
    run.type = std::move(type);
    run.timestamp = QDateTime::currentDateTimeUtc();
    return run;
}

Plan rowPlan(PlanStatus status)
{
    Plan plan;
    plan.id = QUuid::createUuid();
    plan.title = QStringLiteral("Add settings");
    plan.status = status;
    const PlanStepStatus states[] = {PlanStepStatus::completed, PlanStepStatus::skipped, PlanStepStatus::pending};
    for (int i = 0; i < 3; ++i) {
        PlanStep step;
        step.id = QUuid::createUuid();
        step.stepNumber = i + 1;
        step.title = QStringLiteral("Step %1").arg(i + 1);
        step.status = states[i];
        plan.steps.append(step);
    }
    return plan;
}

ChatMessage rowMessage(bool fromUser, QList<MessageContent> parts)
{
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.isFromUser = fromUser;
    message.content = std::move(parts);
    return message;
}

// An action that runs until the clock passes a second.
CodeChangesSummaryView::Action slowAction(test::VirtualClock &clock, int &calls)
{
    return [&clock, &calls]() -> QCoro::Task<void> {
        ++calls;
        return clock.sleep(1s);
    };
}

// The chat header over a chat of the project "Shop", shown.
struct ShownHeader {
    explicit ShownHeader(std::optional<QString> saveFailure = std::nullopt)
    {
        chat.chatRepository->saveFailure = std::move(saveFailure);
        model = chat.make();
        observer.setProject(u"/work/Shop.xcodeproj"_qs);
        header = std::make_unique<ChatHeaderView>(*model, observer);
        header->resize(420, 48);
        header->show();
    }
    test::ChatFixture chat;
    std::unique_ptr<ChatViewModel> model;
    test::FakeChatWindowObserver observer;
    std::unique_ptr<ChatHeaderView> header;
};

} // namespace

class ChatRowsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void progressRowFollowsTheBlock()
    {
        test::VirtualClock clock;
        CodeApplicationProgress progress;
        progress.id = QUuid::createUuid();
        progress.commandType = QStringLiteral("edit");
        progress.filePath = QStringLiteral("Sources/App.swift");
        progress.status = CodeApplicationProgress::Status::accumulating();
        CodeApplicationProgressView view(progress, clock);
        view.show();
        QVERIFY(view.badge()->isVisible());
        QCOMPARE(view.countBadge()->text(), u"0"_qs);
        QVERIFY(view.spinner()->isVisible());

        progress.accumulatedChars = 1234;
        view.setProgress(progress);
        QCOMPARE(view.countBadge()->text(), u"1234"_qs); // no grouping

        progress.status = CodeApplicationProgress::Status::processing();
        view.setProgress(progress);
        QVERIFY(!view.badge()->isVisible());

        progress.status = CodeApplicationProgress::Status::error(u"The merge model gave up on a very long file"_qs);
        view.setProgress(progress);
        QVERIFY(!view.spinner()->isVisible());
        QCOMPARE(view.doneSymbol()->symbol(), u"exclamationmark.triangle.fill"_qs);
        QCOMPARE(view.statusLabel()->text(), u"The merge model gave up on a very long file"_qs);
        QVERIFY(view.statusLabel()->color() == SystemColors::red);

        progress.status = CodeApplicationProgress::Status::completed();
        view.setProgress(progress);
        QCOMPARE(view.doneSymbol()->symbol(), u"checkmark.circle.fill"_qs);
        QCOMPARE(view.statusLabel()->text(), u"Complete"_qs);
    }

    void summaryGoesApplySpinnerUndoGone()
    {
        test::VirtualClock clock;
        ChangeSet set;
        set.id = QUuid::createUuid();
        set.changes = {rowChange(u"A.swift"_qs, 3, 2), rowChange(u"B.swift"_qs, 1, 0)};
        int applies = 0;
        int undos = 0;
        CodeChangesSummaryView view(set, slowAction(clock, applies), slowAction(clock, undos), {}, clock);
        view.resize(420, view.sizeHint().height());
        view.show();
        QCOMPARE(view.summaryLabel()->text(), u"6 changes in 2 files"_qs);
        QCOMPARE(view.titleLabel()->text(), u"Suggesting Changes"_qs);
        QCOMPARE(view.actionLabel()->text(), u"Apply"_qs);
        QVERIFY(view.actionButton()->isEnabled());

        QTest::mouseClick(view.actionButton(), Qt::LeftButton);
        QVERIFY(view.isApplying());
        QVERIFY(view.actionSpinner()->isVisible());
        QVERIFY(!view.actionButton()->isEnabled());
        view.performAction(); // no second run while the first is going
        QCOMPARE(applies, 1);

        // Applied: the spinner stops, Undo is offered, the cards are checked
        // and the header says so.
        view.setFlags({false, true, false, false});
        QVERIFY(!view.isApplying());
        QCOMPARE(view.actionLabel()->text(), u"Undo"_qs);
        QCOMPARE(view.titleLabel()->text(), u"Applied"_qs);
        QCOMPARE(view.cardMarks().first()->symbol(), u"checkmark.circle.fill"_qs);
        clock.advance(1s);
        settleRows();
        QCOMPARE(test::saveScreenshots(&view, u"change-card-applied"_qs).size(), 4);

        QTest::mouseClick(view.actionButton(), Qt::LeftButton);
        QVERIFY(view.isUndoing());
        QVERIFY(!view.actionButton()->isEnabled());
        view.performAction();
        QCOMPARE(undos, 1);
        clock.advance(1s);
        settleRows();
        QVERIFY(!view.isUndoing());
        view.setFlags({false, false, false, true});
        QVERIFY(!view.actionButton()->isVisible());
        QCOMPARE(view.titleLabel()->text(), u"Undone"_qs);
        QCOMPARE(test::saveScreenshots(&view, u"change-card-undone"_qs).size(), 4);
        // A failure is no applied change.
        view.setFlags({false, true, true, false});
        QCOMPARE(view.titleLabel()->text(), u"Suggesting Changes"_qs);
    }

    void applyThatEndsWithoutAResultStopsTheSpinner()
    {
        // An apply that returns early (no project open) marks nothing: the
        // button must not spin forever.
        test::VirtualClock clock;
        ChangeSet set;
        set.id = QUuid::createUuid();
        int applies = 0;
        CodeChangesSummaryView view(set, slowAction(clock, applies), {}, {}, clock);
        view.performAction();
        QVERIFY(view.isApplying());
        clock.advance(1s);
        settleRows();
        QVERIFY(!view.isApplying());
        QVERIFY(view.actionButton()->isEnabled());
        QCOMPARE(view.actionLabel()->text(), u"Apply"_qs);
    }

    void failureStopsTheSpinnerAndMarksTheCards()
    {
        test::VirtualClock clock;
        ChangeSet set;
        set.id = QUuid::createUuid();
        set.changes = {rowChange(u"A.swift"_qs, 1, 1)};
        int applies = 0;
        CodeChangesSummaryView view(set, slowAction(clock, applies), {}, {}, clock);
        view.show();
        view.performAction();
        view.setFlags({false, true, true, false});
        QVERIFY(!view.isApplying());
        QCOMPARE(view.actionLabel()->text(), u"Failed"_qs);
        QVERIFY(!view.actionButton()->isEnabled());
        QCOMPARE(view.cardMarks().first()->symbol(), u"xmark.circle.fill"_qs);
        clock.advance(1s);
        settleRows();
    }

    void summaryOpensItsSheets()
    {
        test::VirtualClock clock;
        ChangeSet set;
        set.id = QUuid::createUuid();
        set.changes = {rowChange(u"A.swift"_qs, 1, 0), rowChange(u"B.swift"_qs, 0, 1)};
        CodeChangesSummaryView view(set, {}, {}, {}, clock);
        QStringList shown;
        view.setCodeFileDetailPresenter([&shown](QWidget *anchor, const CodeChangeSummary &change) {
            QVERIFY(anchor);
            shown.append(change.fileName);
        });
        view.setModifiedFilesPresenter([&shown](QWidget *, const ChangeSet &changes) {
            shown.append(QString::number(changes.changes.size()) + u" files"_qs);
        });
        view.show();
        QVERIFY(!view.actionButton()->isVisible()); // neither callback given
        QTest::mouseClick(view.viewCodeButtons().at(1), Qt::LeftButton);
        QTest::mouseClick(view.summaryButton(), Qt::LeftButton);
        QCOMPARE(shown, (QStringList{u"B.swift"_qs, u"2 files"_qs}));
    }

    void commandRowOpensDetailsOnlyWithSomethingToShow()
    {
        test::VirtualClock clock;
        CommandExecutionView empty(rowRun(CommandExecution::Status::completed, u""_qs), clock);
        empty.show();
        QTest::mouseClick(empty.button(), Qt::LeftButton);
        QVERIFY(!empty.showDetailsPopup());

        CommandExecutionView tool(rowRun(CommandExecution::Status::completed, std::nullopt,
                                         CommandExecution::ExecutionType::tool(u"grep_project"_qs, u"{}"_qs)),
                                  clock);
        tool.show();
        QTest::mouseClick(tool.button(), Qt::LeftButton);
        QVERIFY(tool.showDetailsPopup());
        QCOMPARE(tool.detailsPopup()->titleText(), u"Tool Execution"_qs);
        QCOMPARE(tool.detailsPopup()->sectionTitles(), QStringList{u"Arguments"_qs});
        QCOMPARE(tool.detailsPopup()->sectionText(u"Arguments"_qs), u"{}"_qs);
        tool.detailsPopover()->hide();
        QVERIFY(!tool.showDetailsPopup());

        CommandExecutionView terminal(rowRun(CommandExecution::Status::completed, u"Build complete"_qs), clock);
        terminal.show();
        terminal.openDetailsIfAvailable();
        QCOMPARE(terminal.detailsPopup()->titleText(), u"Terminal Command"_qs);
        QCOMPARE(terminal.detailsPopup()->sectionTitles(), QStringList{u"Output"_qs});
        terminal.detailsPopover()->hide();
    }

    // The output box shows the dark card behind the text, and the text turns
    // white, also when the popover was made in light.
    void commandDetailsFollowTheAppearance()
    {
        test::VirtualClock clock;
        Theme::instance().setPreference(AppearancePreference::light);
        CommandDetailsPopup popup(rowRun(CommandExecution::Status::completed, u"Build complete"_qs), clock);
        popup.show();
        Theme::instance().setPreference(AppearancePreference::dark);
        QLabel *output = popup.findChild<QLabel *>();
        QVERIFY(output);
        QCOMPARE(output->palette().color(QPalette::WindowText), QColor(Qt::white));
        const QImage image = test::renderWidget(&popup, 1);
        const QRect box(output->mapTo(&popup, QPoint(0, 0)), output->size());
        const QColor blank = image.pixelColor(box.right() - 4, box.center().y());
        QVERIFY2(blank.lightness() < 60, qPrintable(blank.name()));
        Theme::instance().setPreference(AppearancePreference::system);
    }

    void runningRowStopsTurningWhenTheRunEnds()
    {
        test::VirtualClock clock;
        CommandExecution run = rowRun(CommandExecution::Status::running, std::nullopt);
        run.errorMessage = QString(); // empty: no mark
        CommandExecutionView view(run, clock);
        view.show();
        QVERIFY(view.statusIcon()->isTurning());
        QVERIFY(!view.errorMark()->isVisible());
        clock.advance(500ms);
        QVERIFY(view.statusIcon()->angle() > 0);

        run.status = CommandExecution::Status::failed;
        run.errorMessage = QStringLiteral("error: no such module");
        view.setExecution(run);
        QVERIFY(!view.statusIcon()->isTurning());
        QCOMPARE(view.statusIcon()->symbol(), u"xmark.circle.fill"_qs);
        QVERIFY(view.errorMark()->isVisible());
        clock.advance(400ms);
        QCOMPARE(view.statusIcon()->angle(), 0.0);

        // A row made for a finished run never turns.
        CommandExecutionView done(rowRun(CommandExecution::Status::completed, std::nullopt), clock);
        done.show();
        QVERIFY(!done.statusIcon()->isTurning());
    }

    void toolCallRowFollowsTheConversationInPlace()
    {
        test::VirtualClock clock;
        ChatMessageList list(nullptr, clock);
        ToolCall call;
        call.id = QStringLiteral("call-7");
        call.function.name = QStringLiteral("read_files");
        call.function.arguments = QStringLiteral("{\"paths\":[\"A.swift\"]}");
        const ChatMessage answer = rowMessage(false, {MessageContent::toolCall(call)});
        list.setMessages({answer}, true);
        auto *row = qobject_cast<ToolCallRowView *>(list.row(answer.id)->partViews().at(0));
        QVERIFY(row);
        QCOMPARE(row->row()->execution().status, CommandExecution::Status::running);
        const QDateTime firstSeen = row->row()->execution().timestamp;
        row->row()->openDetailsIfAvailable();
        QVERIFY(row->row()->showDetailsPopup());

        // The answer arrives in a later message: the same row, its popover
        // still open, shows it; the time stays when the row appeared.
        clock.advance(5s);
        const ChatMessage result = rowMessage(false, {MessageContent::toolResult(u"struct A {}"_qs, u"call-7"_qs)});
        list.setMessages({answer, result}, false);
        QCOMPARE(list.row(answer.id)->partViews().at(0), row);
        QCOMPARE(row->row()->execution().status, CommandExecution::Status::completed);
        QCOMPARE(row->row()->execution().output, std::optional<QString>(u"struct A {}"_qs));
        QCOMPARE(row->row()->execution().timestamp, firstSeen);
        QVERIFY(row->row()->showDetailsPopup());
        QCOMPARE(row->row()->detailsPopup()->sectionText(u"Result"_qs), u"struct A {}"_qs);
        row->row()->detailsPopover()->hide();
    }

    void thinkingCardStreamsAndSettles()
    {
        test::VirtualClock clock;
        ThinkingView view(QString(), true, clock);
        view.resize(400, 60);
        view.show();
        QCOMPARE(view.titleLabel()->text(), u"Thinking..."_qs);
        QVERIFY(view.dots()->isVisible());
        clock.advance(700ms);
        QVERIFY(view.pulseOpacity() < 1.0);
        QTest::mouseClick(view.header(), Qt::LeftButton);
        QVERIFY(view.isExpanded());
        QVERIFY(!view.textBox()->isVisible()); // nothing to show yet

        QString text;
        for (int i = 0; i < 60; ++i) {
            text += QStringLiteral("Line %1 of the reasoning\n").arg(i);
            view.setThinking(text, true);
        }
        settleRows();
        QVERIFY(view.textBox()->isVisible());
        QVERIFY(view.textBox()->height() <= ThinkingView::maxTextHeight);
        QCOMPARE(view.textBox()->toPlainText(), text);
        QScrollBar *bar = view.textBox()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum()); // follows the end while streaming

        view.setThinking(text, false);
        QCOMPARE(view.titleLabel()->text(), u"Thought process"_qs);
        QVERIFY(!view.dots()->isVisible());
        QCOMPARE(view.pulseOpacity(), 1.0);
        QVERIFY(view.isExpanded());
        bar->setValue(0);
        view.setThinking(text + u"more\n"_qs, false);
        QCOMPARE(bar->value(), 0); // no longer follows
    }

    void viewerCopyIsPrivateAndNeverFollowsALink()
    {
        tandro::test::TestFolder dir;
        const QString folder = dir.filePath(u"viewer"_qs);
        // Named as a GIF and outside the folder; the bytes are a PNG.
        const ImageAttachment image = ImageAttachment::fromData(test::encodedImage("PNG"), ImageMimeType::gif,
                                                                u"../../evil.gif"_qs);
        QCOMPARE(viewerCopyFileName(image), u"evil.png"_qs);
        const QString path = writeViewerCopy(image, folder);
        QCOMPARE(path, folder + u"/evil.png"_qs);
        QFile copy(path);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), image.data());
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0700));

        // A link planted under the name is replaced, its target untouched.
        QFile::remove(path);
        const QString victim = dir.filePath(u"victim.txt"_qs);
        QFile target(victim);
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write("keep");
        target.close();
        QVERIFY(QFile::link(victim, path));
        writeViewerCopy(image, folder);
        QVERIFY(!QFileInfo(path).isSymLink());
        QFile kept(victim);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep"));

        // A shared folder is refused, and nothing is opened.
        const QString shared = dir.filePath(u"shared"_qs);
        QVERIFY(QDir().mkdir(shared));
        QFile::setPermissions(shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadOther | QFileDevice::ExeOther);
        QVERIFY_THROWS_EXCEPTION(Error, writeViewerCopy(image, shared));
        MessageImageView view(image);
        QList<QUrl> opened;
        view.setOpener([&opened](const QUrl &url) { opened.append(url); });
        view.setViewerFolder(shared);
        view.openInDefaultViewer();
        QVERIFY(opened.isEmpty());
        // The window says why.
        auto *alert = view.findChild<AlertSheet *>();
        QVERIFY(alert);
        QCOMPARE(alert->title(), u"The Image Cannot Be Opened"_qs);
        QCOMPARE(alert->message(), u"The folder %1 is not private: others may open it (mode 0705)"_qs.arg(shared));
        delete alert;
        view.setViewerFolder(folder);
        view.openInDefaultViewer();
        view.openInDefaultViewer();
        QCOMPARE(opened, (QList<QUrl>{QUrl::fromLocalFile(path), QUrl::fromLocalFile(path)}));
        QVERIFY(!view.findChild<AlertSheet *>());
    }

    // Copies for the viewer go to the private runtime folder; when the app
    // has none, a click says why on screen.
    void viewerCopiesLiveInThePrivateRuntimeFolder()
    {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QCOMPARE(MessageImageView::defaultViewerFolder(), runtime + u"/tandro-images"_qs);
        const ImageAttachment image = ImageAttachment::fromData(test::encodedImage("PNG"), ImageMimeType::png, u"a.png"_qs);
        QWidget window;
        window.resize(420, 240);
        auto *view = new MessageImageView(image, &window);
        QList<QUrl> opened;
        view->setOpener([&opened](const QUrl &url) { opened.append(url); });
        view->openInDefaultViewer();
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(runtime + u"/tandro-images/a.png"_qs)});

        // No private runtime folder: the fallback in the temporary folder
        // was made by someone else, open to all.
        tandro::test::TestFolder temp;
        const QString fallback = temp.filePath(u"tandro-%1"_qs.arg(::geteuid()));
        QVERIFY(QDir().mkdir(fallback));
        QVERIFY(::chmod(QFile::encodeName(fallback).constData(), 0777) == 0);
        const QByteArray savedTemp = qgetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        view->openInDefaultViewer();
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        qputenv("TMPDIR", savedTemp);
        QCOMPARE(opened.size(), 1);
        QVERIFY(QDir(fallback).isEmpty());
        auto *alert = window.findChild<AlertSheet *>();
        QVERIFY(alert);
        QCOMPARE(alert->message(), u"The folder %1 is not private: others may open it (mode 0777)"_qs.arg(fallback));
        QCOMPARE(test::saveScreenshots(alert, u"image-cannot-open"_qs).size(), 4);
    }

    void savingConvertsToTheChosenFormat()
    {
        tandro::test::TestFolder dir;
        const ImageAttachment image = ImageAttachment::fromData(test::encodedImage("PNG"), ImageMimeType::png);
        saveImageAs(image, dir.filePath(u"out.jpg"_qs));
        QFile jpeg(dir.filePath(u"out.jpg"_qs));
        QVERIFY(jpeg.open(QIODevice::ReadOnly));
        QVERIFY(jpeg.read(3).startsWith("\xFF\xD8\xFF"));
        const ImageAttachment gif = ImageAttachment::fromData(test::encodedImage("JPEG"), ImageMimeType::jpeg, u"x.jpg"_qs);
        saveImageAs(gif, dir.filePath(u"out.png"_qs));
        QFile png(dir.filePath(u"out.png"_qs));
        QVERIFY(png.open(QIODevice::ReadOnly));
        QVERIFY(png.read(4).endsWith("PNG"));
    }

    // The written name's suffix always matches the bytes: the own bytes when the
    // name asks for their type (an unnamed GIF is proposed as image.gif), a
    // conversion to PNG or JPEG, or the own bytes under their own extension.
    void savedImageNamesMatchTheirBytes_data()
    {
        // A 1 x 1 GIF and the head of a WebP file (written unchanged, never decoded).
        static const char gifBytes[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                                       ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";
        const QByteArray gif(gifBytes, sizeof(gifBytes) - 1);
        const QByteArray webp = QByteArray("RIFF\x24\x00\x00\x00WEBPVP8 ", 16) + QByteArray(24, 'x');
        const QByteArray png = test::encodedImage("PNG");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QByteArray>("magic");
        const auto gifType = int(ImageMimeType::gif);
        const auto webpType = int(ImageMimeType::webp);
        const auto pngType = int(ImageMimeType::png);
        QTest::newRow("unnamed gif as proposed") << gif << gifType << defaultImageFileName(ImageMimeType::gif)
                                                 << u"image.gif"_qs << QByteArray("GIF89a");
        QTest::newRow("unnamed webp as proposed") << webp << webpType << defaultImageFileName(ImageMimeType::webp)
                                                  << u"image.webp"_qs << QByteArray("RIFF");
        QTest::newRow("gif converted to png") << gif << gifType << u"a.png"_qs << u"a.png"_qs << QByteArray("\x89PNG");
        QTest::newRow("webp without suffix") << webp << webpType << u"shot"_qs << u"shot.webp"_qs << QByteArray("RIFF");
        QTest::newRow("png named gif") << png << pngType << u"b.gif"_qs << u"b.gif.png"_qs << QByteArray("\x89PNG");
        QTest::newRow("png kept as it is") << png << pngType << u"c.PNG"_qs << u"c.PNG"_qs << QByteArray("\x89PNG");
    }
    void savedImageNamesMatchTheirBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, type);
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QFETCH(QByteArray, magic);
        tandro::test::TestFolder dir;
        const ImageAttachment image = ImageAttachment::fromData(bytes, ImageMimeType(type));
        QCOMPARE(saveImageAs(image, dir.filePath(chosen)), dir.filePath(written));
        QFile file(dir.filePath(written));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        QVERIFY(saved.startsWith(magic));
        if (magic != "\x89PNG" || type == int(ImageMimeType::png))
            QCOMPARE(saved, bytes); // nothing converted
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
    }

    void imageMenuNamesTheFileLast()
    {
        const ImageAttachment named = ImageAttachment::fromData(test::encodedImage("PNG"), ImageMimeType::png, u"a&b.png"_qs);
        const ImageAttachment unnamed = ImageAttachment::fromData(test::encodedImage("PNG"), ImageMimeType::png);
        const auto entries = [](const ImageAttachment &attachment) {
            MessageImageView view(attachment);
            std::unique_ptr<QMenu> menu(view.makeContextMenu(nullptr));
            QStringList texts;
            for (QAction *action : menu->actions())
                texts.append(action->isSeparator() ? u"|"_qs : action->text() + (action->isEnabled() ? u""_qs : u" (off)"_qs));
            return texts;
        };
        QCOMPARE(entries(named), (QStringList{u"Copy Image"_qs, u"Save Image..."_qs, u"|"_qs, u"a&&b.png (off)"_qs}));
        QCOMPARE(entries(unnamed), (QStringList{u"Copy Image"_qs, u"Save Image..."_qs}));
    }

    // "Save Image..." opens the application's own dialog over the window, at
    // the window's width, and choosing a file there writes the image.
    void theSavePanelIsTheThemedDialog()
    {
        tandro::test::TestFolder dir;
        QWidget window;
        window.resize(420, 760);
        auto *view = new MessageImageView(
            ImageAttachment::fromData(test::encodedImage("PNG"), ImageMimeType::png, u"shot.png"_qs), &window);
        window.show();
        view->showSavePanel();
        auto *dialog = window.findChild<QFileDialog *>();
        QVERIFY(dialog);
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->size(), themedFileDialogSize(window.size()));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        Q_EMIT dialog->fileSelected(dir.filePath(u"saved.png"_qs));
        QVERIFY(QFile::exists(dir.filePath(u"saved.png"_qs)));
        dialog->close();
    }

    void planCardExpandsForApprovalAndCollapsesAfterCompletion()
    {
        test::VirtualClock clock;
        int approvals = 0;
        FloatingPlanView card(rowPlan(PlanStatus::awaitingApproval), [&approvals] { ++approvals; }, {}, {}, clock);
        card.show();
        QVERIFY(card.isExpanded());
        QCOMPARE(card.actionButtons().size(), 3);
        QCOMPARE(card.titleLabel()->text(), u"Plan: Add settings"_qs);
        QCOMPARE(card.progressLabel()->text(), u"1/3"_qs);
        QTest::mouseClick(card.actionButtons().at(2), Qt::LeftButton);
        QCOMPARE(approvals, 1);
        QTest::mouseClick(card.actionButtons().at(0), Qt::LeftButton); // no callback: nothing happens

        card.setPlan(rowPlan(PlanStatus::executing));
        QVERIFY(card.actionButtons().isEmpty());
        QVERIFY(card.isExpanded());
        clock.advance(400ms);
        QVERIFY(card.dotOpacity() < 1.0);

        card.setPlan(rowPlan(PlanStatus::completed));
        QCOMPARE(card.dotOpacity(), 1.0);
        clock.advance(1s);
        card.toggleExpanded();
        card.toggleExpanded(); // the user closes and opens it again
        QVERIFY(card.isExpanded());
        clock.advance(2s);
        QVERIFY(!card.isExpanded());
    }

    void planSlotAnswersThroughTheViewModel()
    {
        test::ChatFixture chat;
        auto model = chat.make();
        FloatingPlanSlot slot(*model, chat.clock);
        QVERIFY(!slot.card());
        model->plans()->setActivePlan(rowPlan(PlanStatus::awaitingApproval));
        QVERIFY(slot.card());
        QTest::mouseClick(slot.card()->actionButtons().at(1), Qt::LeftButton);
        QVERIFY(model->isPlanFeedbackMode());
        QTest::mouseClick(slot.card()->actionButtons().at(2), Qt::LeftButton);
        settleRows();
        QCOMPARE(model->plans()->activePlan()->status, PlanStatus::approved);
        model->plans()->setActivePlan(std::nullopt);
        QVERIFY(!slot.card());
    }

    void headerOpensPopoversAndStartsNewChats()
    {
        ShownHeader shown;
        test::ChatFixture &chat = shown.chat;
        std::unique_ptr<ChatViewModel> &model = shown.model;
        ChatHeaderView &header = *shown.header;
        QCOMPARE(header.targetLabel()->text(), u"Shop"_qs);

        QTest::mouseClick(header.iconButtons().at(0), Qt::LeftButton);
        QVERIFY(ChatPanels::of(*model).showCommitDialog());
        QVERIFY(header.popover(ChatHeaderView::Popover::commitDialog));
        // A click outside closes the popover and the flag follows.
        header.popover(ChatHeaderView::Popover::commitDialog)->hide();
        QVERIFY(!ChatPanels::of(*model).showCommitDialog());

        bool built = false;
        header.setChatHistoryView([&built] {
            built = true;
            return new QWidget;
        });
        QTest::mouseClick(header.iconButtons().at(3), Qt::LeftButton);
        QVERIFY(built);
        ChatPanels::of(*model).setShowChatHistory(false); // closed from elsewhere
        settleRows();
        QVERIFY(!header.popover(ChatHeaderView::Popover::chatHistory));

        QTest::mouseClick(header.iconButtons().at(1), Qt::LeftButton);
        QVERIFY(ChatPanels::of(*model).showBookmarksDialog());
        header.popover(ChatHeaderView::Popover::bookmarksDialog)->hide();
        QTest::mouseClick(header.targetButton(), Qt::LeftButton);
        QVERIFY(ChatPanels::of(*model).showTargetPicker());
        header.popover(ChatHeaderView::Popover::targetPicker)->hide();

        chat.analytics->events.clear();
        QTest::mouseClick(header.iconButtons().at(2), Qt::LeftButton);
        settleRows();
        QCOMPARE(chat.analytics->events, QStringList{u"chat_session_created 0"_qs});
        const ChatPanels &panels = ChatPanels::of(*model);
        QVERIFY(!panels.showCommitDialog() && !panels.showChatHistory() && !panels.showSettings());
        QTest::mouseClick(header.iconButtons().at(4), Qt::LeftButton);
        QVERIFY(ChatPanels::of(*model).showSettings());
    }

    // A chat the store refuses is marked "Not saved" in the header, the
    // reason in its tooltip, until a save goes through.
    void headerMarksAChatTheStoreRefuses()
    {
        ShownHeader shown(u"database or disk is full"_qs);
        test::ChatFixture &chat = shown.chat;
        std::unique_ptr<ChatViewModel> &model = shown.model;
        ChatHeaderView &header = *shown.header;
        QVERIFY(!header.unsavedMark()->isVisible());

        ChatMessage question;
        question.id = QUuid::createUuid();
        question.isFromUser = true;
        question.content = {MessageContent::text(u"Why does it fail?"_qs)};
        model->setChatMessages({question});
        model->setIsSendingMessage(true);
        model->setIsSendingMessage(false);
        settleRows();
        QVERIFY(header.unsavedMark()->isVisible());
        QVERIFY(header.unsavedMark()->toolTip().contains(u"database or disk is full"_qs));
        QCOMPARE(test::saveScreenshots(&header, u"chat-header-unsaved"_qs).size(), 4);

        chat.chatRepository->saveFailure.reset();
        question.id = QUuid::createUuid();
        model->setChatMessages({model->chatMessages().first(), question});
        settleRows();
        QVERIFY(!header.unsavedMark()->isVisible());
        QCOMPARE(chat.chatRepository->saved.size(), 1);
    }

    // A commit made from the dialog is confirmed in the header with its
    // short hash, until the dialog loads the changes again.
    void headerConfirmsACommit()
    {
        ShownHeader shown;
        std::unique_ptr<ChatViewModel> &model = shown.model;
        ChatHeaderView &header = *shown.header;
        QVERIFY(!header.commitMark()->isVisible());
        model->git()->setLastCommit(u"Committed 3f2a9c1"_qs);
        settleRows();
        QVERIFY(header.commitMark()->isVisible());
        QCOMPARE(header.commitMark()->text(), u"Committed 3f2a9c1"_qs);
        QCOMPARE(test::saveScreenshots(&header, u"chat-header-committed"_qs).size(), 4);
        model->git()->setLastCommit({});
        settleRows();
        QVERIFY(!header.commitMark()->isVisible());
    }

    void headerPresentersFollowTheirFlag()
    {
        // A view that presents its own popover (the history list) opens once
        // per flag, closes with it, and clears it when it closes.
        ShownHeader shown;
        std::unique_ptr<ChatViewModel> &model = shown.model;
        ChatHeaderView &header = *shown.header;
        int presented = 0;
        header.setPresenter(ChatHeaderView::Popover::chatHistory, [&](QWidget *anchor) -> PopoverCard * {
            ++presented;
            return ChatHistoryPopover::presentChatHistory(*model, anchor);
        });
        QTest::mouseClick(header.iconButtons().at(3), Qt::LeftButton);
        QCOMPARE(presented, 1);
        QPointer<PopoverCard> card = header.popover(ChatHeaderView::Popover::chatHistory);
        QVERIFY(card);
        QVERIFY(card->isVisible());
        ChatPanels::of(*model).setShowChatHistory(true);
        QCOMPARE(presented, 1);
        ChatPanels::of(*model).setShowChatHistory(false);
        settleRows();
        QVERIFY(!card || !card->isVisible());
        QVERIFY(!header.popover(ChatHeaderView::Popover::chatHistory));

        QTest::mouseClick(header.iconButtons().at(3), Qt::LeftButton);
        QCOMPARE(presented, 2);
        card = header.popover(ChatHeaderView::Popover::chatHistory);
        QVERIFY(card);
        card->close();
        settleRows();
        QVERIFY(!ChatPanels::of(*model).showChatHistory());
        QVERIFY(!header.popover(ChatHeaderView::Popover::chatHistory));
    }

    void emptyStateCardsReplaceTheDraft()
    {
        QString draft = QStringLiteral("something else");
        ChatEmptyStateView view([&draft](const QString &text) { draft = text; });
        view.resize(420, 600);
        view.show();
        QTest::mouseClick(view.cards().at(1), Qt::LeftButton);
        QCOMPARE(draft, u"I have an issue where "_qs);
        QCOMPARE(draft.size(), 22);
        QTest::mouseClick(view.cards().at(0), Qt::LeftButton);
        QCOMPARE(draft, u"Help me write "_qs);
    }
};

} // namespace chat_rows_test

TANDRO_TEST_GUI_MAIN(chat_rows_test::ChatRowsTest)
#include "tst_chat_rows.moc"

// The header's project button, where no editor runs: the target picker
// says what is true here, names the open project, offers "Choose Project
// Folder…" and the folders picked before (by mouse and keyboard), and
// refuses the change with the reason while an answer runs or changes are
// written. The change itself keeps each folder's chat.
#include "chat/ChatViewModel.h"
#include "support/ChatFixture.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"
#include "ui/chat/ChatPanels.h"
#include "ui/chat/ChatWindowDoubles.h"
#include "ui/chat/ProjectChoice.h"
#include "ui/chat/TargetPicker.h"
#include "ui/common/Accessible.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/PopoverKit.h"
#include "ui/common/Screenshot.h"
#include "ui/common/Toolkit.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTest>

namespace project_picker_test {

using namespace tandro;
using namespace tandro::ui;

namespace {

ChatMessage userMessage(const QString &text)
{
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.isFromUser = true;
    message.content = {MessageContent::text(text)};
    return message;
}

QStringList labelTexts(const QWidget *root)
{
    QStringList texts;
    for (const TextLabel *label : root->findChildren<TextLabel *>())
        texts << label->text();
    return texts;
}

} // namespace

class ProjectPickerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { installAccessibility(); }

    void init()
    {
        m_model = m_chat.make();
        m_panels = std::make_unique<ChatPanels>(*m_model);
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("Shop"))));
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("Bank"))));
        m_observer.setProject(shop());
        m_recent = {shop(), bank()};
        ProjectChoice::Memory memory;
        memory.recentFolders = [this] { return m_recent; };
        memory.chatOf = [this](const QString &folder) -> std::optional<QUuid> {
            return m_chats.contains(folder) ? std::optional<QUuid>(m_chats.value(folder)) : std::nullopt;
        };
        memory.rememberChat = [this](const QString &folder, const QUuid &chat) { m_chats.insert(folder, chat); };
        m_choice = std::make_unique<ProjectChoice>(*m_model, m_observer, m_applications, memory);
    }

    void cleanup()
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (qobject_cast<AlertSheet *>(top))
                delete top;
        m_choice.reset();
        m_panels.reset();
        m_model.reset();
        m_chats.clear();
        m_observer.manualPaths.clear();
        m_applications.installed.reset();
    }

    // No editor here: the hint says what adds a file instead; the open
    // project and the other folders, each named and described by its path.
    void thePickerSaysWhatIsTrueHere()
    {
        TargetPickerPopover picker(m_observer, m_choice.get());
        QVERIFY(!m_choice->followsEditor());
        QVERIFY(labelTexts(&picker).contains(TargetPickerPopover::emptyHintText(false)));
        QVERIFY(!labelTexts(&picker).contains(TargetPickerPopover::emptyHintText(true)));
        QCOMPARE(picker.projectName()->text(), QStringLiteral("Shop"));
        QCOMPARE(accessibleControlName(picker.chooseFolderButton()), TargetPickerPopover::chooseFolderText());
        QCOMPARE(picker.recentRows().size(), 1);
        RowButton *bankRow = picker.recentRows().first();
        QCOMPARE(accessibleControlName(bankRow), QStringLiteral("Bank"));
        QCOMPARE(bankRow->accessibleDescription(), QDir::toNativeSeparators(bank()));
        QVERIFY(bankRow->focusPolicy() & Qt::TabFocus);
        QVERIFY(!picker.refusalLabel());
        QCOMPARE(test::saveScreenshots(&picker, QStringLiteral("project_picker")).size(), test::screenshotsPerView());

        // The chooser cancelled: the card closed, nothing else.
        QStringList asked;
        m_choice->setChooser([&asked](QWidget *, std::function<void(std::optional<QString>)> done) {
            asked << QStringLiteral("chooser");
            done(std::nullopt);
        });
        TargetPickerPopover *shown = TargetPickerPopover::presentTargetPicker(*m_model, m_observer, m_choice.get(), nullptr);
        const QPointer<TargetPickerPopover> alive(shown);
        QTest::mouseClick(shown->chooseFolderButton(), Qt::LeftButton);
        QCOMPARE(asked, QStringList{QStringLiteral("chooser")});
        QTRY_VERIFY(!alive);
        QVERIFY(m_observer.manualPaths.isEmpty());
        QCOMPARE(m_observer.projectPath(), std::optional<QString>(shop()));

        // With an editor to follow, the editor's own hint.
        m_applications.installed = QUrl::fromLocalFile(QStringLiteral("/Applications/Xcode.app"));
        TargetPickerPopover withEditor(m_observer, m_choice.get());
        QVERIFY(labelTexts(&withEditor).contains(TargetPickerPopover::emptyHintText(true)));
    }

    // While an answer runs the choice is disabled and says why; a choice
    // that arrives meanwhile is refused in an alert; after it, the folder
    // picked by keyboard (Return on its row) becomes the project.
    void theChangeWaitsForTheAnswer()
    {
        m_model->setIsSendingMessage(true);
        TargetPickerPopover *picker =
            TargetPickerPopover::presentTargetPicker(*m_model, m_observer, m_choice.get(), nullptr);
        QVERIFY(!picker->chooseFolderButton()->isEnabled());
        QVERIFY(!picker->recentRows().first()->isEnabled());
        QVERIFY(picker->refusalLabel());
        QCOMPARE(std::optional<QString>(picker->refusalLabel()->text()), m_model->projectChangeRefusal());
        QCOMPARE(test::saveScreenshots(picker, QStringLiteral("project_picker_refused")).size(),
                 test::screenshotsPerView());
        QVERIFY(!test::runSync(m_choice->open(bank())));
        QCOMPARE(m_observer.projectPath(), std::optional<QString>(shop()));
        AlertSheet *alert = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *sheet = qobject_cast<AlertSheet *>(top); sheet && sheet->isVisible())
                alert = sheet;
        QVERIFY(alert);
        QCOMPARE(alert->title(), ProjectChoice::refusalTitle());
        alert->close();

        m_model->setIsSendingMessage(false);
        QTRY_VERIFY(picker->recentRows().size() == 1 && picker->recentRows().first()->isEnabled());
        QVERIFY(!picker->refusalLabel());
        RowButton *bankRow = picker->recentRows().first();
        bankRow->setFocus(Qt::TabFocusReason);
        QTest::keyClick(bankRow, Qt::Key_Return);
        QTRY_COMPARE(m_observer.projectPath(), std::optional<QString>(bank()));
        QVERIFY(!ChatPanels::of(*m_model).showTargetPicker());
    }

    // Each folder keeps its chat: the one shown is stored and stays the
    // project's; the folder gone back to shows its own again. A folder that
    // is gone is refused, and so is a change the store would lose a chat to.
    void eachFolderKeepsItsChat()
    {
        m_model->setChatMessages({userMessage(QStringLiteral("About the shop"))});
        QVERIFY(test::runSync(m_choice->open(bank())));
        QCOMPARE(m_observer.manualPaths, QStringList{bank()});
        QVERIFY(m_model->chatMessages().isEmpty());
        QVERIFY(m_chats.contains(shop()));
        QCOMPARE(m_chat.chatRepository->saved.last().id, m_chats.value(shop()));

        m_model->setChatMessages({userMessage(QStringLiteral("About the bank"))});
        QVERIFY(test::runSync(m_choice->open(shop())));
        QCOMPARE(m_observer.projectPath(), std::optional<QString>(shop()));
        QCOMPARE(m_model->chatMessages().size(), 1);
        QCOMPARE(m_model->chatMessages().first().content.first().as<MessageContent::Text>()->text,
                 QStringLiteral("About the shop"));
        QVERIFY(m_chats.contains(bank()));

        // Gone: refused, nothing changes.
        const QString gone = m_home.filePath(QStringLiteral("Gone"));
        QVERIFY(!test::runSync(m_choice->open(gone)));
        QCOMPARE(m_observer.projectPath(), std::optional<QString>(shop()));

        // The store refuses the chat shown: it stays, and so does the project.
        m_chat.chatRepository->saveFailure = QStringLiteral("database or disk is full");
        m_model->setChatMessages({m_model->chatMessages().first(), userMessage(QStringLiteral("More"))});
        QVERIFY(!test::runSync(m_choice->open(bank())));
        QCOMPARE(m_observer.projectPath(), std::optional<QString>(shop()));
        QCOMPARE(m_model->chatMessages().size(), 2);
    }

private:
    QString shop() const { return m_home.filePath(QStringLiteral("Shop")); }
    QString bank() const { return m_home.filePath(QStringLiteral("Bank")); }

    test::TestFolder m_home;
    test::ChatFixture m_chat;
    std::unique_ptr<ChatViewModel> m_model;
    std::unique_ptr<ChatPanels> m_panels;
    test::FakeChatWindowObserver m_observer;
    test::FakeDesktopApplications m_applications;
    QStringList m_recent;
    QMap<QString, QUuid> m_chats;
    std::unique_ptr<ProjectChoice> m_choice;
};

} // namespace project_picker_test

TANDRO_TEST_GUI_MAIN(project_picker_test::ProjectPickerTest)
#include "tst_project_picker.moc"

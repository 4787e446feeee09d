// Long names in the real window at the smallest width it allows, at 10 and
// 24 points: a project folder, a changed file, a model, a tool server, a
// chat, a checkpoint and its branch named with 200 characters, or with CJK
// and emoji. Every control of the chat, its popovers and every settings
// page stays inside its window (scrolling down where a page is long, never
// sideways); a name that does not fit is cut with "…", and its whole text is
// the tooltip and what assistive technology reads.
#include "app/SmallScreenWindow.h"

#include "store/MCPServerRepository.h"
#include "ui/chat/ChatFooterView.h"
#include "ui/chat/ChatHeaderView.h"
#include "ui/chat/TargetPicker.h"
#include "ui/common/ChatPillButton.h"
#include "ui/common/ControlsInside.h"
#include "ui/common/Toolkit.h"

#include <QScopeGuard>

using namespace tandro;

namespace long_names_test {
using namespace tandro::test::small_screen;

namespace {

QString longAscii(const QString &stem, int length)
{
    QString text;
    while (text.size() < length)
        text += stem;
    return text.left(length);
}

// As long as the 255 bytes a file name may take allow (75 characters).
const QString cjkName = QStringLiteral("我的公司银行应用重构项目二零二六年版本客户端与服务端共享模块的测试工程目录名称非常非常长的中文名字"
                                       "以及更多的汉字用来测试界面在极端情况下的表现") +
                        QStringLiteral("🚀🏦👩‍💻");
const QString modelId = QStringLiteral("accounts/fireworks/models/llama-v3p1-405b-instruct-long-context");

// The visible label in `root` that shows `text`, cut or whole.
ui::TextLabel *labelShowing(QWidget *root, const QString &text)
{
    for (ui::TextLabel *label : root->findChildren<ui::TextLabel *>())
        if (label->isVisible() && label->text() == text)
            return label;
    return nullptr;
}

} // namespace

class LongNamesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyControlStaysInside_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qreal>("points");
        const QString ascii = longAscii(QStringLiteral("MyCompany-iOS-Banking-App-Refactoring-2026-"), 200);
        QTest::newRow("200 characters, 10 pt") << ascii << 10.0;
        QTest::newRow("200 characters, 24 pt") << ascii << 24.0;
        QTest::newRow("CJK and emoji, 10 pt") << cjkName << 10.0;
        QTest::newRow("CJK and emoji, 24 pt") << cjkName << 24.0;
    }

    void everyControlStaysInside()
    {
        QFETCH(QString, name);
        QFETCH(qreal, points);
        const QString tag = QStringLiteral("%1-%2pt")
                                .arg(name.at(0).unicode() < 128 ? QStringLiteral("ascii") : QStringLiteral("cjk"))
                                .arg(points);
        const ApplicationPoints fonts;
        fonts.set(points);
        WindowFixture f(true);
        test::TestFolder home;
        const QString project = home.filePath(name);
        QVERIFY(QDir().mkpath(project));
        runGit(project, {QStringLiteral("init"), QStringLiteral("-q")});
        const QString fileName = (name.size() > 100 ? name.left(190) : name) + QStringLiteral(".swift");
        writeFile(project + u'/' + fileName, "let a = 1\n");
        test::runSync(f.fixture.registry->mcpServerRepository().resolve()->addServer(
            name, QStringLiteral("/bin/false"), {}, {}, std::nullopt, false));

        ui::ChatView *chat = f.startInProject(project);
        QVERIFY(chat);
        ChatViewModel &model = chat->viewModel();
        QTRY_VERIFY(model.models()->choiceSettled());
        AIService longModel;
        longModel.id = modelId;
        longModel.name = modelId;
        longModel.provider = QStringLiteral("fireworks");
        model.models()->setAvailable({longModel});
        model.models()->setSelected(longModel);
        QTRY_VERIFY(!model.git()->isLoading());
        model.git()->setLastCommit(QStringLiteral("Committed 3f2a9c1"));
        // The fake backend's error notice would lie over what is checked.
        for (ui::ToastView *toast : f.window->findChildren<ui::ToastView *>())
            toast->hide();
        f.window->resize(f.window->minimumWidth(), f.window->height());

        // No sideways scrolling, and every control of the chat inside.
        auto *area = f.root->findChild<ui::ShrinkingScrollArea *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(area);
        QStringList widest;
        for (QWidget *part : chat->findChildren<QWidget *>())
            if (part->isVisible() && (part->minimumSizeHint().width() > f.window->width() - 40 || qobject_cast<ui::ChatHeaderView *>(part->parentWidget())))
                widest << QStringLiteral("%1 %2").arg(QString::fromLatin1(part->metaObject()->className())).arg(part->minimumSizeHint().width());
        QTRY_VERIFY2(!area->horizontalScrollBar()->isVisible(),
                 qPrintable(QStringLiteral("%1 wide, content %2: ").arg(f.window->width()).arg(area->widget()->minimumSizeHint().width()) +
                            widest.join(u", ")));
        QTRY_VERIFY2(test::controlsCutOff(f.window.get()).isEmpty(),
                     qPrintable(test::controlsCutOff(f.window.get()).join(u'\n')));

        // The names are cut, whole in the tooltip and for assistive technology.
        auto *header = chat->findChild<ui::ChatHeaderView *>();
        QVERIFY(header);
        QVERIFY(header->targetLabel()->isElided());
        QCOMPARE(header->targetLabel()->text(), name);
        QCOMPARE(header->targetLabel()->toolTip(), name);
        QCOMPARE(ui::accessibleControlName(header->targetButton()), name);
        QVERIFY(header->commitMark()->isVisible());
        ui::ChatPillButton *modelPill = nullptr;
        for (ui::ChatPillButton *pill : chat->footerView()->findChildren<ui::ChatPillButton *>())
            if (pill->title() == modelId)
                modelPill = pill;
        QVERIFY(modelPill);
        QVERIFY(modelPill->isTitleElided());
        QCOMPARE(modelPill->toolTip(), modelId);
        QCOMPARE(ui::accessibleControlName(modelPill), QStringLiteral("Model: ") + modelId);
        tandro::test::saveScreenshots(f.window.get(), QStringLiteral("long-names-chat-") + tag);

        // The popovers of the header and footer.
        const auto checkCard = [&](const QString &what, auto flag, const std::function<void()> &fill) {
            ui::ChatPanels &panels = ui::ChatPanels::of(model);
            (panels.*flag)(true);
            // Closed also when a check fails, so the next card is the one checked.
            const auto close = qScopeGuard([&panels, flag] {
                (panels.*flag)(false);
                QTRY_VERIFY(!openCard());
            });
            QTRY_VERIFY(openCard());
            ui::PopoverCard *card = openCard();
            if (fill)
                fill();
            QTRY_VERIFY2(test::controlsCutOff(card).isEmpty(),
                         qPrintable(what + u'\n' + test::controlsCutOff(card).join(u'\n')));
            QTRY_VERIFY2(insideScreen(card), qPrintable(QStringLiteral("%1: %2,%3 %4x%5")
                                                         .arg(what)
                                                         .arg(card->frameGeometry().x())
                                                         .arg(card->frameGeometry().y())
                                                         .arg(card->frameGeometry().width())
                                                         .arg(card->frameGeometry().height())));
            tandro::test::saveScreenshots(card, QStringLiteral("long-names-%1-").arg(what) + tag);
        };
        checkCard(QStringLiteral("project"), &ui::ChatPanels::setShowTargetPicker, [&] {
            QVERIFY(labelShowing(openCard(), name));
            QVERIFY(labelShowing(openCard(), name)->isElided());
        });
        checkCard(QStringLiteral("models"), &ui::ChatPanels::setShowAIServicePicker, {});
        checkCard(QStringLiteral("history"), &ui::ChatPanels::setShowChatHistory, [&] {
            ChatSummary entry{QUuid::createUuid(), name, QDateTime::currentDateTime(), QDateTime::currentDateTime(), 4};
            model.sessions()->setHistory({entry});
            QTRY_VERIFY(labelShowing(openCard(), name));
        });
        checkCard(QStringLiteral("checkpoints"), &ui::ChatPanels::setShowBookmarksDialog, [&] {
            // After the dialog's own load, which would list none.
            QVERIFY(test::spinUntilSpawnedTaskEnds(QStringLiteral("load checkpoints")));
            ChatCheckpoint checkpoint{QUuid::createUuid(), name, name, QDateTime::currentDateTime(),
                                      QStringLiteral("checkpoint/") + name, QStringLiteral("3f2a9c1")};
            model.checkpoints()->setCheckpoints({checkpoint});
            QTRY_VERIFY(labelShowing(openCard(), name));
        });
        checkCard(QStringLiteral("commit"), &ui::ChatPanels::setShowCommitDialog, [&] {
            QTRY_VERIFY_WITH_TIMEOUT(!model.git()->isLoading() && !model.git()->changedFiles().isEmpty(), 20000);
        });

        // Every settings page, the tool servers' with the long server name.
        ui::ChatPanels::of(model).setShowSettings(true);
        QTRY_VERIFY(chat->openSheet() && chat->openSheet()->isVisible());
        QDialog *sheetWindow = chat->openSheet();
        auto *sheet = qobject_cast<ui::SettingsView *>(sheetWindow);
        if (!sheet)
            sheet = sheetWindow->findChild<ui::SettingsView *>();
        QVERIFY(sheet);
        for (const ui::SettingsCategory category : ui::allCases<ui::SettingsCategory>()) {
            for (const ui::SettingsOption &option : ui::settingsOptions(category)) {
                sheet->select(option);
                // A page is laid out over a few turns of the event loop.
                QTRY_VERIFY2(test::controlsCutOff(sheetWindow).isEmpty(),
                             qPrintable(ui::rawValue(option) + u'\n' + test::controlsCutOff(sheetWindow).join(u'\n')));
            }
        }
        sheet->select(ui::ExtensionsOption::mcpServers);
        QTRY_VERIFY(labelShowing(sheet->currentPage(), name));
        QTRY_VERIFY2(test::controlsCutOff(sheetWindow).isEmpty(), qPrintable(test::controlsCutOff(sheetWindow).join(u'\n')));
        tandro::test::saveScreenshots(sheetWindow, QStringLiteral("long-names-mcp-servers-") + tag);
        sheetWindow->close();
    }
};

} // namespace long_names_test

TANDRO_TEST_ENTRY([](int argc, char *argv[]) -> int {
    return tandro::test::small_screen::runOnTheSmallScreen<long_names_test::LongNamesTest>(argc, argv);
})

#include "tst_long_names.moc"

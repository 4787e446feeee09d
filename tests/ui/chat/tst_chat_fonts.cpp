// The chat's controls with any desktop font: with DejaVu Sans and Noto Sans
// at 10, 13 and 24 points the input's action button lies inside the input,
// the quick-action cards and the welcome buttons show their whole texts; and
// a code block on screen follows a change of the font.
#include "support/TestFolder.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/chat/ChatEmptyStateView.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatRowWidgets.h"
#include "ui/chat/CodeBlockView.h"
#include "ui/chat/XcodeWelcomeView.h"
#include "ui/common/ChatTextEditor.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Screenshot.h"
#include "ui/common/TextFit.h"
#include "ui/common/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QLayout>
#include <QTest>

namespace chat_fonts_test {

using namespace tandro;
using namespace tandro::ui;

namespace {

// Lays the widget out at `width` and the height its layout asks for there.
void layOutAt(QWidget *widget, int width)
{
    QLayout *layout = widget->layout();
    const int height = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                             : widget->sizeHint().height();
    widget->resize(width, height);
    widget->show();
    QCoreApplication::processEvents();
    if (layout)
        layout->activate();
}

} // namespace

class ChatFontsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void controlsShowTheirWholeText_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<qreal>("points");
        for (const QString &family : test::testFontFamilies())
            for (const qreal points : {10.0, 13.0, 24.0})
                QTest::addRow("%s %g pt", qPrintable(family), points) << family << points;
    }

    void controlsShowTheirWholeText()
    {
        QFETCH(QString, family);
        QFETCH(qreal, points);
        const test::KeptApplicationFont kept;
        test::setApplicationFont(family, points);

        // The input at its lowest: the round action button lies inside it,
        // at its own size, whatever its state.
        test::VirtualClock clock;
        test::TestFolder clips;
        ChatInputView::Services services;
        services.clock = &clock;
        services.clipFolder = clips.path();
        ChatInputView input(std::move(services));
        input.resize(scaledLength(380), input.minimumSizeHint().height());
        input.show();
        QCoreApplication::processEvents();
        for (const QString &text : {QString(), QStringLiteral("Hello")}) {
            input.setText(text);
            QAbstractButton *button = input.actionButton();
            QVERIFY(button);
            QCOMPARE(button->size(), button->sizeHint());
            QVERIFY2(input.rect().contains(button->geometry()),
                     qPrintable(QStringLiteral("button %1,%2 %3x%4 in %5x%6")
                                    .arg(button->x()).arg(button->y()).arg(button->width()).arg(button->height())
                                    .arg(input.width()).arg(input.height())));
            // The text keeps clear of it.
            QVERIFY(input.editor()->geometry().right() < button->geometry().left());
        }

        // The quick actions in the chat's opening width, which grows with
        // the type.
        ChatEmptyStateView empty([](const QString &) {});
        layOutAt(&empty, scaledLength(500));
        QCOMPARE(empty.cards().size(), 3);
        const QStringList cut = test::cutTexts(&empty);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));

        // Looked at in both families (the pass renders each) at the largest size.
        if (points == 24 && family == test::testFontFamilies().constFirst()) {
            input.setText(QStringLiteral("Hello"));
            QCOMPARE(test::saveScreenshots(&input, QStringLiteral("chat-input-24pt")).size(), test::screenshotsPerView());
            QCOMPARE(test::saveScreenshots(&empty, QStringLiteral("quick-actions-24pt")).size(), test::screenshotsPerView());
        }

        // The welcome buttons hold their symbol and whole title.
        for (const QString &title : {QStringLiteral("Open Xcode"), QStringLiteral("Select Project File")}) {
            WelcomeButton button(QStringLiteral("folder.badge.plus"), title);
            const QFont font = systemFont(14, QFont::Medium, FontDesign::rounded);
            QVERIFY(button.width() >= QFontMetricsF(font).horizontalAdvance(title) + 26 * typeScale());
            QVERIFY(button.height() >= QFontMetricsF(font).height());
        }
    }

    // A code block on screen takes the new font when the application's
    // changes, in size and in height, as the text around it does.
    void codeBlockFollowsAFontChange()
    {
        const test::KeptApplicationFont kept;
        test::setApplicationFont(test::testFontFamilies().constFirst(), 10);
        CodeBlockView block(QStringLiteral("let answer = 42\nprint(answer)"), QStringLiteral("swift"));
        block.resize(400, block.height());
        block.show();
        QCoreApplication::processEvents();
        QCOMPARE(block.rows()->codeFont().pixelSize(), 13);
        const int height10 = block.height();
        const int width10 = block.rows()->sizeHint().width();

        test::setApplicationFont(test::testFontFamilies().constFirst(), 20);
        QCOMPARE(block.rows()->codeFont().pixelSize(), 26);
        const qreal line = QFontMetricsF(block.rows()->codeFont()).lineSpacing();
        QVERIFY2(block.height() >= 2 * line + 2 * CodeBlockRows::padding,
                 qPrintable(QStringLiteral("%1 for lines of %2").arg(block.height()).arg(line)));
        QVERIFY(block.height() > height10 * 1.5);
        QVERIFY(block.rows()->sizeHint().width() > width10 * 1.5);

        // And back.
        test::setApplicationFont(test::testFontFamilies().constFirst(), 10);
        QCOMPARE(block.height(), height10);
    }
};

} // namespace chat_fonts_test

TANDRO_TEST_GUI_MAIN(chat_fonts_test::ChatFontsTest)

#include "tst_chat_fonts.moc"

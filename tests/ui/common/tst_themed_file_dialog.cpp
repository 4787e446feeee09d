// Tests of the themed file dialog: sized to its window and following the theme.
#include "Screenshot.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "ui/common/ThemeStyle.h"
#include "ui/common/ThemedFileDialog.h"

#include <QLineEdit>
#include <QPointer>
#include <QTest>

using namespace tandro;
using namespace tandro::ui;

namespace themed_file_dialog_test {

// Opens the dialog from makeThemedFileDialog over a shown host widget and checks its size first,
// then its colours. Inner widgets are found by the object names "sidebar" and "fileNameEdit", so
// the tests depend on those names. Both tests finish by rejecting the dialog and waiting until it
// has been deleted. The theme is one shared instance, so the second test puts its preference back
// after changing it.
class ThemedFileDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows fit a width held to 460..960 and a height held to 380..640: 440x760 becomes
    // 460x640, 300x200 is raised to 460x380, 1600x1200 is cut to 960x640, and 800x600 passes
    // unchanged.
    void sizedToItsWindow_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("dialog");
        QTest::addColumn<bool>("sidebar");
        QTest::newRow("the chat window") << QSize(440, 760) << QSize(460, 640) << false;
        QTest::newRow("a small window") << QSize(300, 200) << QSize(460, 380) << false;
        QTest::newRow("wide enough for places") << QSize(800, 600) << QSize(800, 600) << true;
        QTest::newRow("a large window") << QSize(1600, 1200) << QSize(960, 640) << true;
    }
    // The dialog takes its window's size within its bounds, so its fields
    // get the width; the places sidebar only where there is room for it.
    void sizedToItsWindow()
    {
        QFETCH(QSize, window);
        QFETCH(QSize, dialog);
        QFETCH(bool, sidebar);
        QWidget host;
        host.resize(window);
        host.show();
        // A QPointer turns null when its object is destroyed, which is how the last check sees the
        // deletion.
        QPointer<QFileDialog> chooser = makeThemedFileDialog(&host, u"Select Project Folder"_qs);
        // The child widgets looked up below belong to Qt's own dialog; a native one would not
        // provide them.
        QVERIFY(chooser->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(chooser->windowModality(), Qt::WindowModal);
        chooser->open();
        QCOMPARE(chooser->size(), dialog);
        // Looked up after open(), because isVisible() is true only once the widget and its
        // ancestors are shown.
        auto *places = chooser->findChild<QWidget *>(u"sidebar"_qs);
        QVERIFY(places);
        QCOMPARE(places->isVisible(), sidebar);
        auto *name = chooser->findChild<QLineEdit *>(u"fileNameEdit"_qs);
        QVERIFY(name);
        // At a dialog width of 460 the name field must get at least 230 pixels; on failure the
        // real width is printed.
        QVERIFY2(name->width() >= dialog.width() / 2, qPrintable(QString::number(name->width())));
        chooser->reject();
        QVERIFY(test::spinUntil([&] { return chooser.isNull(); }));
    }

    // The dialog draws in the theme's palette and follows a change of
    // appearance while it is open.
    void followsTheTheme()
    {
        auto &theme = Theme::instance();
        const AppearancePreference before = theme.preference();
        QWidget host;
        host.resize(800, 600);
        host.show();
        QPointer<QFileDialog> chooser = makeThemedFileDialog(&host, u"Select Project Folder"_qs);
        chooser->setFileMode(QFileDialog::Directory);
        chooser->open();
        auto *name = chooser->findChild<QLineEdit *>(u"fileNameEdit"_qs);
        // Both appearances are set while the dialog is open, so at least one is a real change
        // whatever was active before.
        for (const auto appearance : {Appearance::dark, Appearance::light}) {
            theme.setPreference(appearance == Appearance::dark ? AppearancePreference::dark : AppearancePreference::light);
            // Lets queued events arrive before the colours are compared.
            QCoreApplication::processEvents();
            const QPalette expected = themePalette(appearance);
            for (const auto role : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text,
                                    QPalette::Button, QPalette::ButtonText, QPalette::Highlight})
                QCOMPARE(chooser->palette().color(role), expected.color(role));
            // A child can carry a palette of its own, so the name field is checked apart from the
            // dialog.
            QCOMPARE(name->palette().color(QPalette::Text), expected.color(QPalette::Text));
        }
        theme.setPreference(before);
        QCOMPARE(chooser->font().pixelSize(), ThemeFonts::body.font().pixelSize());
        test::saveScreenshots(chooser, u"themed-folder-dialog"_qs);
        chooser->reject();
        QVERIFY(test::spinUntil([&] { return chooser.isNull(); }));
    }
};

} // namespace themed_file_dialog_test

TANDRO_TEST_GUI_MAIN(themed_file_dialog_test::ThemedFileDialogTest)
#include "tst_themed_file_dialog.moc"

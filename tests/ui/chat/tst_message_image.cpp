// Tests of a message's image: its private viewer copy, saving in a chosen format, and its menu.
#include "support/EncodedImage.h"
#include "ui/common/Screenshot.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"
#include "ui/chat/MessageImageView.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/ThemedFileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace tandro;
using namespace tandro::ui;
using namespace std::chrono_literals;

namespace message_image_test {

// The image of a message: its private viewer copy, saving and the menu.
class MessageImageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void viewerCopyIsPrivateAndNeverFollowsALink()
    {
        tandro::test::TestFolder dir;
        // The folder does not exist yet: writeViewerCopy() has to create it, and its mode is
        // checked below.
        const QString folder = dir.filePath(u"viewer"_qs);
        // Named as a GIF and outside the folder; the bytes are a PNG.
        const ImageAttachment image = ImageAttachment::fromData(test::encodedImage("PNG"), ImageMimeType::gif,
                                                                u"../../evil.gif"_qs);
        // The folders in the name are dropped and the suffix follows the bytes, so
        // "../../evil.gif" holding a PNG becomes "evil.png".
        QCOMPARE(viewerCopyFileName(image), u"evil.png"_qs);
        const QString path = writeViewerCopy(image, folder);
        QCOMPARE(path, folder + u"/evil.png"_qs);
        QFile copy(path);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), image.data());
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // st_mode also holds the file type; the mask leaves the permission bits, which must give
        // access to the owner alone.
        QCOMPARE(info.st_mode & 0777, mode_t(0700));

        // A link planted under the name is replaced, its target untouched.
        QFile::remove(path);
        const QString victim = dir.filePath(u"victim.txt"_qs);
        QFile target(victim);
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write("keep");
        // Closing writes "keep" to disk, so the later comparison shows whether the target was
        // changed.
        target.close();
        QVERIFY(QFile::link(victim, path));
        // Writing through the link would put the PNG's bytes into victim.txt. The copy has to take
        // the link's place instead.
        writeViewerCopy(image, folder);
        QVERIFY(!QFileInfo(path).isSymLink());
        QFile kept(victim);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep"));

        // A shared folder is refused, and nothing is opened.
        const QString shared = dir.filePath(u"shared"_qs);
        QVERIFY(QDir().mkdir(shared));
        // Sets the mode outright, because what mkdir() gives depends on the umask. Owner 7, group
        // 0 and others 5 make the 0705 quoted in the message below.
        QFile::setPermissions(shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadOther | QFileDevice::ExeOther);
        QVERIFY_THROWS_EXCEPTION(Error, writeViewerCopy(image, shared));
        MessageImageView view(image);
        QList<QUrl> opened;
        // Records the addresses instead of starting a real viewer.
        view.setOpener([&opened](const QUrl &url) { opened.append(url); });
        view.setViewerFolder(shared);
        view.openInDefaultViewer();
        QVERIFY(opened.isEmpty());
        // The window says why.
        auto *alert = view.findChild<AlertSheet *>();
        QVERIFY(alert);
        QCOMPARE(alert->title(), u"The Image Cannot Be Opened"_qs);
        QCOMPARE(alert->message(), u"The folder %1 is not private: others may open it (mode 0705)"_qs.arg(shared));
        // Removed so that the last check of this test can tell that the successful openings raise
        // no alert of their own.
        delete alert;
        view.setViewerFolder(folder);
        // Opened twice on purpose: the second time the copy is already there, and the same path
        // must be opened again.
        view.openInDefaultViewer();
        view.openInDefaultViewer();
        QCOMPARE(opened, (QList<QUrl>{QUrl::fromLocalFile(path), QUrl::fromLocalFile(path)}));
        QVERIFY(!view.findChild<AlertSheet *>());
    }

    // Copies for the viewer go to the private runtime folder; when the app
    // has none, a click says why on screen.
    void viewerCopiesLiveInThePrivateRuntimeFolder()
    {
        // Kept both for the expected paths and for putting the variable back after it is unset
        // below.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QCOMPARE(MessageImageView::defaultViewerFolder(), runtime + u"/tandro-images"_qs);
        const ImageAttachment image = ImageAttachment::fromData(test::encodedImage("PNG"), ImageMimeType::png, u"a.png"_qs);
        QWidget window;
        window.resize(420, 240);
        // The window owns the view, and the alert is later looked up among the window's children.
        auto *view = new MessageImageView(image, &window);
        QList<QUrl> opened;
        view->setOpener([&opened](const QUrl &url) { opened.append(url); });
        view->openInDefaultViewer();
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(runtime + u"/tandro-images/a.png"_qs)});

        // No private runtime folder: the fallback in the temporary folder
        // was made by someone else, open to all.
        tandro::test::TestFolder temp;
        // The fallback's name ends in the effective user id, for example "tandro-1000" for id
        // 1000. The test makes the folder first, so the app finds it already there.
        const QString fallback = temp.filePath(u"tandro-%1"_qs.arg(::geteuid()));
        QVERIFY(QDir().mkdir(fallback));
        // chmod() is not subject to the umask, unlike mkdir(), so the mode is exactly the 0777
        // that the message must quote.
        QVERIFY(::chmod(QFile::encodeName(fallback).constData(), 0777) == 0);
        const QByteArray savedTemp = qgetenv("TMPDIR");
        // The environment belongs to the whole process, so it is changed for this one click and
        // put back before any check: a failing check returns at once and would leave the changes
        // to later tests.
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        view->openInDefaultViewer();
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        qputenv("TMPDIR", savedTemp);
        // Still the one address from the first click: the second click opened nothing, and the
        // next line shows that it wrote nothing either.
        QCOMPARE(opened.size(), 1);
        QVERIFY(QDir(fallback).isEmpty());
        auto *alert = window.findChild<AlertSheet *>();
        QVERIFY(alert);
        QCOMPARE(alert->message(), u"The folder %1 is not private: others may open it (mode 0777)"_qs.arg(fallback));
        QCOMPARE(test::saveScreenshots(alert, u"image-cannot-open"_qs).size(), test::screenshotsPerView());
    }

    void savingConvertsToTheChosenFormat()
    {
        tandro::test::TestFolder dir;
        const ImageAttachment image = ImageAttachment::fromData(test::encodedImage("PNG"), ImageMimeType::png);
        // The suffix of the chosen name selects the format, so PNG bytes saved as "out.jpg" are
        // converted.
        saveImageAs(image, dir.filePath(u"out.jpg"_qs));
        QFile jpeg(dir.filePath(u"out.jpg"_qs));
        QVERIFY(jpeg.open(QIODevice::ReadOnly));
        // JPEG data starts with the bytes FF D8 FF.
        QVERIFY(jpeg.read(3).startsWith("\xFF\xD8\xFF"));
        // Holds a JPEG in spite of the variable's name; it covers the conversion the other way, to
        // PNG.
        const ImageAttachment gif = ImageAttachment::fromData(test::encodedImage("JPEG"), ImageMimeType::jpeg, u"x.jpg"_qs);
        saveImageAs(gif, dir.filePath(u"out.png"_qs));
        QFile png(dir.filePath(u"out.png"_qs));
        QVERIFY(png.open(QIODevice::ReadOnly));
        // A PNG starts with the byte 89 followed by the letters "PNG", so its first four bytes end
        // with them.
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
        // The length is given because the data contains zero bytes, which would otherwise cut it
        // short; minus 1 leaves out the literal's closing zero.
        const QByteArray gif(gifBytes, sizeof(gifBytes) - 1);
        // The head is 16 bytes: "RIFF", four size bytes, "WEBP" and "VP8 ". It is enough to be
        // recognised, and the x bytes after it are filler.
        const QByteArray webp = QByteArray("RIFF\x24\x00\x00\x00WEBPVP8 ", 16) + QByteArray(24, 'x');
        const QByteArray png = test::encodedImage("PNG");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QByteArray>("magic");
        // The types travel through the table as int and are cast back in the test.
        const auto gifType = int(ImageMimeType::gif);
        const auto webpType = int(ImageMimeType::webp);
        const auto pngType = int(ImageMimeType::png);
        // The chosen name comes from defaultImageFileName(), so this row checks the proposed name
        // and the saving together.
        QTest::newRow("unnamed gif as proposed") << gif << gifType << defaultImageFileName(ImageMimeType::gif)
                                                 << u"image.gif"_qs << QByteArray("GIF89a");
        QTest::newRow("unnamed webp as proposed") << webp << webpType << defaultImageFileName(ImageMimeType::webp)
                                                  << u"image.webp"_qs << QByteArray("RIFF");
        QTest::newRow("gif converted to png") << gif << gifType << u"a.png"_qs << u"a.png"_qs << QByteArray("\x89PNG");
        // Without a suffix the image's own extension is added and its bytes are kept.
        QTest::newRow("webp without suffix") << webp << webpType << u"shot"_qs << u"shot.webp"_qs << QByteArray("RIFF");
        // A PNG is not converted to GIF. The name keeps what was typed and gains the true
        // extension: "b.gif" becomes "b.gif.png".
        QTest::newRow("png named gif") << png << pngType << u"b.gif"_qs << u"b.gif.png"_qs << QByteArray("\x89PNG");
        // The suffix is compared without regard to case, and the name is kept as typed.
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
        // The returned path is the one really written, which may differ from the chosen one.
        QCOMPARE(saveImageAs(image, dir.filePath(chosen)), dir.filePath(written));
        QFile file(dir.filePath(written));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        QVERIFY(saved.startsWith(magic));
        // The bytes must be unchanged unless another type was turned into a PNG. In this table
        // that leaves out just the row "gif converted to png"; "png named gif" is still compared.
        if (magic != "\x89PNG" || type == int(ImageMimeType::png))
            QCOMPARE(saved, bytes); // nothing converted
        // Exactly one file may remain, so "b.gif" must not be left beside "b.gif.png".
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
    }

    void imageMenuNamesTheFileLast()
    {
        const ImageAttachment named = ImageAttachment::fromData(test::encodedImage("PNG"), ImageMimeType::png, u"a&b.png"_qs);
        const ImageAttachment unnamed = ImageAttachment::fromData(test::encodedImage("PNG"), ImageMimeType::png);
        // Writes a menu as plain strings, with "|" for a separator and " (off)" after a disabled
        // entry.
        const auto entries = [](const ImageAttachment &attachment) {
            MessageImageView view(attachment);
            // Made without a parent, so the test deletes the menu; being declared after the view,
            // it goes first.
            std::unique_ptr<QMenu> menu(view.makeContextMenu(nullptr));
            QStringList texts;
            for (QAction *action : menu->actions())
                texts.append(action->isSeparator() ? u"|"_qs : action->text() + (action->isEnabled() ? u""_qs : u" (off)"_qs));
            return texts;
        };
        // In a Qt menu a single & marks the shortcut letter, so "a&b.png" has to be doubled to be
        // shown as it is.
        QCOMPARE(entries(named), (QStringList{u"Copy Image"_qs, u"Save Image..."_qs, u"|"_qs, u"a&&b.png (off)"_qs}));
        // Without a name, the separator goes as well as the entry.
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
        // Emits what the dialog sends when a file is chosen, without clicking through it. The file
        // must exist right afterwards, so the saving happens within the signal.
        Q_EMIT dialog->fileSelected(dir.filePath(u"saved.png"_qs));
        QVERIFY(QFile::exists(dir.filePath(u"saved.png"_qs)));
        dialog->close();
    }
};

} // namespace message_image_test

TANDRO_TEST_GUI_MAIN(message_image_test::MessageImageTest)
#include "tst_message_image.moc"

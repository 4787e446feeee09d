// Tests of the chat's attachments and mentions: checked drops, pasted texts, size limits, project reads.
#include "chat/ChatViewModel.h"

#include "support/ChatFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include "support/TestFolder.h"
#include <QTest>

#include <sys/stat.h>

namespace chat_attachments_test {

using namespace tandro;

namespace {

// 20 × 1024 × 1024 bytes. The limit itself is still accepted; one byte more is refused.
constexpr qint64 attachmentLimit = 20971520;

// A real one-pixel PNG, optionally padded with zero bytes to `size`.
QByteArray pngBytes(qint64 size = 0)
{
    // One pixel keeps the encoded image tiny, so nearly all of a padded file is zeros.
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The zeros follow the complete PNG, whose reader stops at its end chunk, so the image still
    // decodes at the wanted size. With the default of 0, or a size below the real one, nothing is
    // added.
    if (size > bytes.size())
        bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

// What the app's decoder does: the bytes must decode and be of a sent type.
ImageAttachment decodingFactory(QByteArray data, std::optional<QString> fileName)
{
    // Decoding is tried first, so cut-off PNG data is reported as an image that could not be
    // created. The format error is left for data that decodes but is of a type that is not sent.
    if (QImage::fromData(data).isNull())
        throw ImageAttachmentError::couldNotCreateImage();
    const std::optional<ImageMimeType> type = detectImageMimeType(data);
    if (!type)
        throw ImageAttachmentError::unsupportedFormat();
    // The bytes are moved only here, after both checks have read them.
    return ImageAttachment::fromData(std::move(data), *type, std::move(fileName));
}

// Returns nothing because the Qt Test checks inside leave the function with a plain return when
// they fail.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The kinds of content a drop can carry. The test turns each into matching MIME data.
enum class Drop { imageData, fileUrl, webUrl, plainText };

} // namespace

// The two folders live as long as the test object and are filled once, before the first test. The
// tests share those files and only read them; a test that needs a file of its own size makes a
// folder for itself.
class ChatAttachmentsTest : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_dir;
    // A folder beside the project, reached by the cases that try to leave it.
    tandro::test::TestFolder m_outside;

    QString fixture(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    // Qt Test runs this slot once before all the others, so the files exist by the time any row
    // names them.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A decodable image of exactly the limit, for the accepted side of the boundary.
        writeBytes(fixture(QStringLiteral("limit.png")), pngBytes(attachmentLimit));
        writeBytes(fixture(QStringLiteral("photo.png")), pngBytes());
        writeBytes(fixture(QStringLiteral("paper.pdf")), QByteArrayLiteral("%PDF-1.7\n1 0 obj\n<<>>\nendobj\n"));
        writeBytes(fixture(QStringLiteral("notes.txt")), QByteArrayLiteral("just some text, not an image\n"));
        writeBytes(m_outside.filePath(QStringLiteral("secret.txt")), QByteArrayLiteral("not for the model\n"));
        // A name inside the project that leads to the outside folder, so "way-out/secret.txt"
        // looks like a project path and is not one.
        QVERIFY(QFile::link(m_outside.path(), fixture(QStringLiteral("way-out"))));
        // 20 bytes are the 8-byte PNG signature, the length and name of the first chunk and the
        // image width. The start is that of a PNG, but there is no image to decode.
        writeBytes(fixture(QStringLiteral("broken.png")), pngBytes().left(20));
        // Opening a pipe for reading normally waits for a writer, and none ever comes here. Code
        // that opened it like an ordinary file would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(fixture(QStringLiteral("pipe.png"))).constData(), 0600), 0);
        // One byte over the limit and all zeros: were it read before its size
        // is checked, it would be refused as an unknown format instead.
        QFile over(fixture(QStringLiteral("over.png")));
        QVERIFY(over.open(QIODevice::WriteOnly));
        QVERIFY(over.resize(attachmentLimit + 1));
    }

    // Each row gives the content of the drop, the number of images attached and the error shown,
    // where an empty text stands for no error.
    void dropsAreCheckedBeforeTheyAreAttached_data()
    {
        QTest::addColumn<Drop>("drop");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("attached");
        QTest::addColumn<QString>("error");
        // 20,971,521 bytes are 20.97 decimal megabytes, shown rounded as 21 MB, although the limit
        // is worded as 20MB.
        const QString tooLarge = QStringLiteral("Image is too large. Maximum size is 20MB. This image is 21 MB.");
        const QString unsupported = QStringLiteral("Unsupported image format. Please use PNG, JPEG, GIF, or WebP.");

        QTest::newRow("data at the limit") << Drop::imageData << QString() << pngBytes(attachmentLimit) << 1 << QString();
        QTest::newRow("data one byte over") << Drop::imageData << QString() << pngBytes(attachmentLimit + 1) << 0
                                            << tooLarge;
        // The same cut-off bytes give two messages. Dropped as data they bring the decoder's own
        // error; dropped as a file, further down, they count as an unsupported format.
        QTest::newRow("data that does not decode")
            << Drop::imageData << QString() << pngBytes().left(20) << 0 << QStringLiteral("Could not create image from data");
        // Data of length zero has its own message and is not reported as an undecodable image.
        QTest::newRow("empty data") << Drop::imageData << QString() << QByteArray() << 0
                                    << QStringLiteral("No image data received");
        QTest::newRow("file at the limit") << Drop::fileUrl << QStringLiteral("limit.png") << QByteArray() << 1 << QString();
        QTest::newRow("file one byte over") << Drop::fileUrl << QStringLiteral("over.png") << QByteArray() << 0 << tooLarge;
        QTest::newRow("pdf file") << Drop::fileUrl << QStringLiteral("paper.pdf") << QByteArray() << 0 << unsupported;
        QTest::newRow("text file") << Drop::fileUrl << QStringLiteral("notes.txt") << QByteArray() << 0 << unsupported;
        QTest::newRow("broken png file") << Drop::fileUrl << QStringLiteral("broken.png") << QByteArray() << 0
                                         << unsupported;
        // The name ends in .png but this is no regular file. It must be refused, and without
        // waiting for a writer.
        QTest::newRow("a pipe named like an image") << Drop::fileUrl << QStringLiteral("pipe.png") << QByteArray() << 0
                                                    << unsupported;
        QTest::newRow("missing file") << Drop::fileUrl << QStringLiteral("gone.png") << QByteArray() << 0 << unsupported;
        // Only a local file can be attached from a URL, so an address on the web is refused even
        // though its path ends in .png.
        QTest::newRow("web address") << Drop::webUrl << QString() << QByteArray() << 0
                                     << QStringLiteral("Invalid file URL");
        // Nothing in this drop is meant as an attachment, so none is added and no error is shown.
        QTest::newRow("neither image nor file") << Drop::plainText << QString() << QByteArray() << 0 << QString();
    }
    void dropsAreCheckedBeforeTheyAreAttached()
    {
        QFETCH(Drop, drop);
        QFETCH(QString, file);
        QFETCH(QByteArray, data);
        QFETCH(int, attached);
        QFETCH(QString, error);
        test::ChatFixture f;
        ChatServices services = f.services();
        services.imageAttachmentFactory = decodingFactory;
        ChatViewModel vm(std::move(services));
        // An error is planted before each drop. A row that expects none therefore shows that the
        // old message is cleared, not just that no new one was set.
        vm.attachments()->setImageError(QStringLiteral("left from the drop before"));

        QMimeData mime;
        switch (drop) {
        // The data is announced as PNG whatever it holds, so the announced type alone must not be
        // enough to attach it.
        case Drop::imageData: mime.setData(QStringLiteral("image/png"), data); break;
        case Drop::fileUrl: mime.setUrls({QUrl::fromLocalFile(fixture(file))}); break;
        case Drop::webUrl: mime.setUrls({QUrl(QStringLiteral("https://example.com/a.png"))}); break;
        case Drop::plainText: mime.setText(QStringLiteral("hello")); break;
        }
        vm.attachments()->handleDroppedItems(mime);

        QCOMPARE(vm.attachments()->attachedImages().size(), attached);
        // An absent error reads as an empty text here, which is how the rows write it.
        QCOMPARE(vm.attachments()->imageError().value_or(QString()), error);
        if (attached == 1) {
            const ImageAttachment &image = vm.attachments()->attachedImages().first();
            QCOMPARE(image.mimeType(), ImageMimeType::png);
            // The accepted rows all hold exactly the limit. An equal size shows that the padding
            // was kept and the image was not encoded anew.
            QCOMPARE(image.fileSize(), attachmentLimit);
            // Only a dropped file brings a name with it; bare image data has none.
            QCOMPARE(image.fileName(), drop == Drop::fileUrl ? std::optional<QString>(file) : std::nullopt);
        }
    }

    // No decoding factory is set by this test. Two files arrive in one drop: the image is attached
    // and the text file raises the error, so one refusal does not cost the user the other file.
    void withoutADecoderTheFormatIsToldFromTheLeadingBytes()
    {
        test::ChatFixture f;
        auto vm = f.make();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(fixture(QStringLiteral("photo.png"))),
                      QUrl::fromLocalFile(fixture(QStringLiteral("notes.txt")))});
        vm->attachments()->handleDroppedItems(mime);
        QCOMPARE(vm->attachments()->attachedImages().size(), 1);
        QCOMPARE(vm->attachments()->attachedImages().first().fileName(), QStringLiteral("photo.png"));
        QCOMPARE(vm->attachments()->imageError(),
                 QStringLiteral("Unsupported image format. Please use PNG, JPEG, GIF, or WebP."));
    }

    void attachmentsAreRemovedByIdAndCleared()
    {
        test::ChatFixture f;
        auto vm = f.make();
        // Both attachments hold the same bytes, so only their ids can tell which one to remove.
        const ImageAttachment a = ImageAttachment::fromData(pngBytes(), ImageMimeType::png);
        const ImageAttachment b = ImageAttachment::fromData(pngBytes(), ImageMimeType::png);
        vm->attachments()->addImageAttachment(a);
        vm->attachments()->addImageAttachment(b);
        // Created after the two additions, so it counts only what the removals do.
        QSignalSpy changes(vm->attachments(), &ChatAttachments::attachedImagesChanged);
        // An id that is not in the list changes nothing and must not emit a change either.
        vm->attachments()->removeImageAttachment(QUuid::createUuid());
        QCOMPARE(changes.count(), 0);
        vm->attachments()->removeImageAttachment(a.id());
        QCOMPARE(vm->attachments()->attachedImages(), QList<ImageAttachment>{b});
        // Sets an error first, to show that clearing the images clears the message with them.
        vm->attachments()->setImageError(QStringLiteral("old"));
        vm->attachments()->clearAttachedImages();
        QVERIFY(vm->attachments()->attachedImages().isEmpty());
        QVERIFY(!vm->attachments()->imageError());
    }

    // Units are powers of 1000, and the decimals grow with the unit: none for KB, up to one for
    // MB, up to two for GB.
    void fileSizesReadAsTheDesktopShowsThem_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("one byte") << qint64(1) << QStringLiteral("1 byte");
        QTest::newRow("bytes") << qint64(999) << QStringLiteral("999 bytes");
        // 1.5 KB has no decimals to show and is rounded up to 2.
        QTest::newRow("kilobytes") << qint64(1500) << QStringLiteral("2 KB");
        // 20.97 rounds to 21.0 at one decimal, and the trailing zero is dropped.
        QTest::newRow("just over 20 MiB") << attachmentLimit + 1 << QStringLiteral("21 MB");
        QTest::newRow("megabytes with a decimal") << qint64(25400000) << QStringLiteral("25.4 MB");
        // 1.2345 GB is cut to two decimals, which gives 1.23.
        QTest::newRow("gigabytes") << qint64(1234567890) << QStringLiteral("1.23 GB");
    }
    void fileSizesReadAsTheDesktopShowsThem()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(ChatAttachments::formattedFileSize(bytes), text);
    }

    // A page is mentioned once per framework; a send keeps the mentions the
    // text still names with "@" and says so for both lists.
    void mentionsStayWhileTheTextNamesThem()
    {
        // Built with no services and a callback that returns nothing: this test works on the lists
        // alone and reads no file.
        ChatAttachments attachments(ChatServices{}, [] { return std::optional<QString>(); });
        attachments.addDocMention(QStringLiteral("SwiftUI"), QStringLiteral("u1"));
        // The framework is already mentioned, so this second page is not added. Three calls leave
        // two entries.
        attachments.addDocMention(QStringLiteral("SwiftUI"), QStringLiteral("u2"));
        attachments.addDocMention(QStringLiteral("UIKit"), QStringLiteral("u3"));
        QCOMPARE(attachments.mentionedDocs().size(), 2);
        attachments.setMentionedFiles({{QStringLiteral("A.swift"), QStringLiteral("/p/A.swift"), QStringLiteral("a"), std::nullopt},
                                       {QStringLiteral("B.swift"), QStringLiteral("/p/B.swift"), QStringLiteral("b"), std::nullopt}});
        // The spies start after the lists are filled, so they count only the pruning.
        QSignalSpy files(&attachments, &ChatAttachments::mentionedFilesChanged);
        QSignalSpy docs(&attachments, &ChatAttachments::mentionedDocsChanged);

        // "B.swift" appears without "@" and does not count as a mention, and SwiftUI is not named
        // at all. Each list loses one entry and signals once.
        attachments.pruneMentionsNotIn(QStringLiteral("look at @A.swift with @UIKit, not B.swift"));
        QCOMPARE(files.count(), 1);
        QCOMPARE(docs.count(), 1);
        QCOMPARE(attachments.mentionedFiles().size(), 1);
        QCOMPARE(attachments.mentionedFiles().first().fileName, QStringLiteral("A.swift"));
        QCOMPARE(attachments.mentionedDocs(), (QList<MentionedDocInfo>{{QStringLiteral("UIKit"), QStringLiteral("u3")}}));

        attachments.clearMentions();
        QVERIFY(attachments.mentionedFiles().isEmpty() && attachments.mentionedDocs().isEmpty());
    }

    // Pasted text goes as a file of its own: its name never takes that of
    // another mention (a project file of the same name included), and each
    // keeps its own text.
    void pastedTextsAreFilesOfTheirOwn()
    {
        ChatAttachments attachments(ChatServices{}, [] { return std::optional<QString>(); });
        // This project file already holds the name a pasted text would take first, so the
        // numbering starts at 2.
        attachments.setMentionedFiles({{QStringLiteral("pasted-text.txt"), QStringLiteral("/p/pasted-text.txt"),
                                        QStringLiteral("on disk"), std::nullopt}});
        QCOMPARE(attachments.attachPastedText(QStringLiteral("first")), std::optional<QString>(QStringLiteral("pasted-text-2.txt")));
        // Both the plain name and number 2 are taken by now, so the next free one is 3.
        QCOMPARE(attachments.attachPastedText(QStringLiteral("second")), std::optional<QString>(QStringLiteral("pasted-text-3.txt")));
        // Joins name and text, so one comparison shows that each entry kept its own content and
        // that the order is the order of adding.
        QStringList contents;
        for (const MentionedFileInfo &file : attachments.mentionedFiles())
            contents.append(file.fileName + u'=' + file.content);
        QCOMPARE(contents, (QStringList{QStringLiteral("pasted-text.txt=on disk"), QStringLiteral("pasted-text-2.txt=first"),
                                        QStringLiteral("pasted-text-3.txt=second")}));
        // Only the third name is in the text. The other two entries go, although all three names
        // begin alike.
        attachments.pruneMentionsNotIn(QStringLiteral("@pasted-text-3.txt"));
        QCOMPARE(attachments.mentionedFiles().size(), 1);
        QCOMPARE(attachments.mentionedFiles().constFirst().content, QStringLiteral("second"));
    }

    void aMentionedFileCarriesItsContentOrThePlaceholder()
    {
        test::ChatFixture f;
        auto mentions = std::make_shared<test::FakeMentionService>();
        // Only A.swift has content in the fake service, so reading Gone.swift fails.
        mentions->contents.insert(QStringLiteral("/p/A.swift"), QStringLiteral("struct A {}"));
        ChatServices services = f.services();
        services.mentionService = mentions;
        ChatViewModel vm(std::move(services));

        test::runSync(vm.attachments()->addFileMention(FileMetadata{QStringLiteral("/p/A.swift"), QStringLiteral("A.swift"),
                                                     QStringLiteral("swift")}));
        // The same file again: it is neither read nor listed a second time.
        test::runSync(vm.attachments()->addFileMention(FileMetadata{QStringLiteral("/p/A.swift"), QStringLiteral("A.swift"),
                                                     QStringLiteral("swift")}));
        test::runSync(vm.attachments()->addFileMention(FileMetadata{QStringLiteral("/p/Gone.swift"), QStringLiteral("Gone.swift"),
                                                     std::nullopt}));
        // One read for A.swift and one for Gone.swift. The repeated mention caused none.
        QCOMPARE(mentions->reads.size(), 2);
        // A file that cannot be read is still mentioned, with the placeholder as its content
        // instead of being dropped from the list.
        QCOMPARE(vm.attachments()->mentionedFiles(),
                 (QList<MentionedFileInfo>{
                     {QStringLiteral("A.swift"), QStringLiteral("/p/A.swift"), QStringLiteral("struct A {}"),
                      QStringLiteral("swift")},
                     {QStringLiteral("Gone.swift"), QStringLiteral("/p/Gone.swift"),
                      QStringLiteral("[Error: Could not read file content]"), std::nullopt}}));
    }

    // The path given is relative, so the open project's folder is what it is resolved against.
    void withoutAMentionServiceTheFileIsReadFromDisk()
    {
        test::ChatFixture f;
        CodeContext context;
        context.projectPath = m_dir.path();
        f.observer->context = context;
        auto vm = f.make();
        test::runSync(vm->attachments()->addFileMention(FileMetadata{QStringLiteral("notes.txt"), QStringLiteral("notes.txt"),
                                                      std::nullopt}));
        QCOMPARE(vm->attachments()->mentionedFiles().size(), 1);
        QCOMPARE(vm->attachments()->mentionedFiles().first().content, QStringLiteral("just some text, not an image\n"));
    }

    // A file larger than a mention takes is refused unread, its size and the
    // limit in words; one of the limit's size is taken. Pasted text as well.
    void aMentionPastTheLimitIsRefusedWithItsSize_data()
    {
        // An empty refusal marks a size that must be accepted.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("refusal");
        const qint64 limit = MentionedFileInfo::maxContentBytes;
        // Far over the limit, both figures are told apart by rounded megabytes.
        QTest::newRow("200 MB") << qint64(200'000'000)
                                << QStringLiteral("200 MB is too large to mention (the limit is 10 MB): “Huge.log”");
        // Rounded, this would read as 10 MB refused by a limit of 10 MB, so the message gives
        // exact byte counts instead.
        QTest::newRow("a byte past") << limit + 1
                                     << QStringLiteral("10,000,001 bytes is too large to mention (the limit is 10,000,000 "
                                                       "bytes): “Huge.log”");
        QTest::newRow("the limit") << limit << QString();
    }
    void aMentionPastTheLimitIsRefusedWithItsSize()
    {
        QFETCH(qint64, size);
        QFETCH(QString, refusal);
        // A folder of its own, removed from the shared one, so each row can create Huge.log at its
        // own size.
        test::TestFolder project;
        QFile huge(project.filePath(QStringLiteral("Huge.log")));
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(size)); // sparse
        huge.close();
        test::ChatFixture f;
        CodeContext context;
        context.projectPath = project.path();
        f.observer->context = context;
        auto vm = f.make();
        ChatAttachments &attachments = *vm->attachments();
        test::runSync(attachments.addFileMention(FileMetadata{QStringLiteral("Huge.log"), QStringLiteral("Huge.log"),
                                                              std::nullopt}));
        if (refusal.isEmpty()) {
            QCOMPARE(attachments.mentionError(), std::nullopt);
            QCOMPARE(attachments.mentionedFiles().size(), 1);
            // The file holds only zero bytes, and each of them becomes one character, so the
            // length in characters equals the size in bytes.
            QCOMPARE(attachments.mentionedFiles().first().content.size(), size);
            // The pasted text below is checked only in the rows that expect a refusal.
            return;
        }
        QCOMPARE(attachments.mentionError(), std::optional<QString>(refusal));
        QVERIFY(attachments.mentionedFiles().isEmpty());

        // Each "x" takes one byte in UTF-8, so this many characters are exactly one byte over the
        // limit.
        const QString pasted(qsizetype(MentionedFileInfo::maxContentBytes) + 1, u'x');
        // No name is returned, so the caller has nothing to put into the message text as a
        // mention.
        QCOMPARE(attachments.attachPastedText(pasted), std::nullopt);
        QCOMPARE(attachments.mentionError(),
                 std::optional<QString>(QStringLiteral("10,000,001 bytes of pasted text is too large to attach (the limit "
                                                       "is 10,000,000 bytes).")));
        QVERIFY(attachments.mentionedFiles().isEmpty());
    }

    // Without a mention service a file is read through the project folder's
    // descriptor: only what lies inside the open project is read.
    void aMentionedFileIsReadOnlyInsideTheProject_data()
    {
        // Every row asks for a file that really exists wherever a project is open, so a
        // placeholder there means the place was refused, not that the file was absent.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("projectOpen");
        QTest::addColumn<QString>("content");
        const QString text = QStringLiteral("just some text, not an image\n");
        const QString placeholder = QStringLiteral("[Error: Could not read file content]");
        QTest::newRow("relative") << QStringLiteral("notes.txt") << true << text;
        QTest::newRow("absolute inside") << fixture(QStringLiteral("notes.txt")) << true << text;
        // The two folders lie side by side, so going up one level and into the other's name
        // reaches the real secret.txt.
        QTest::newRow("up and out") << QStringLiteral("../%1/secret.txt").arg(QFileInfo(m_outside.path()).fileName()) << true << placeholder;
        QTest::newRow("absolute outside") << m_outside.filePath(QStringLiteral("secret.txt")) << true << placeholder;
        // The path has no ".." and starts in the project. Only following the link shows that it
        // leads out, so comparing path texts would not catch it.
        QTest::newRow("link leading out") << QStringLiteral("way-out/secret.txt") << true << placeholder;
        // The same relative path as in the first row, but with no project folder to read it from.
        QTest::newRow("no project") << QStringLiteral("notes.txt") << false << placeholder;
    }
    void aMentionedFileIsReadOnlyInsideTheProject()
    {
        QFETCH(QString, path);
        QFETCH(bool, projectOpen);
        QFETCH(QString, content);
        test::ChatFixture f;
        if (projectOpen) {
            CodeContext context;
            context.projectPath = m_dir.path();
            f.observer->context = context;
        }
        auto vm = f.make();
        // The shown name is the same in every row, so the outcome depends on the path alone.
        test::runSync(vm->attachments()->addFileMention(FileMetadata{path, QStringLiteral("secret.txt"), std::nullopt}));
        // A refused file is listed like a readable one; only its content tells the two apart.
        QCOMPARE(vm->attachments()->mentionedFiles().size(), 1);
        QCOMPARE(vm->attachments()->mentionedFiles().first().content, content);
    }
};

} // namespace chat_attachments_test

// Starts the test class, whose generated moc code is included below because the class is defined
// in this source file.
TANDRO_TEST_MAIN(chat_attachments_test::ChatAttachmentsTest)
#include "tst_chat_attachments.moc"

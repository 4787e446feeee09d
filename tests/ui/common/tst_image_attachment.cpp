// Image attachments on the graphical side: checking dropped bytes, decoding for display.
#include "support/EncodedImage.h"
#include "support/TestMain.h"
#include "ui/common/ImageAttachmentImage.h"

#include <QImage>

using namespace tandro;
using namespace tandro::ui;
using test::encodedImage;

class ImageAttachmentTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void creation()
    {
        const QByteArray png = encodedImage("PNG");
        const ImageAttachment a = createImageAttachment(png, QStringLiteral("shot.png"));
        QCOMPARE(a.mimeType(), ImageMimeType::png);
        QCOMPARE(a.fileSize(), png.size());
        QCOMPARE(a.fileName(), std::optional(QStringLiteral("shot.png")));
        QCOMPARE(attachmentImage(a).size(), QSize(8, 6));
        QCOMPARE(a.dataUrl(), QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));

        // Made from the same bytes but with its own id: not equal.
        QVERIFY(!(createImageAttachment(png) == a));

        const struct {
            const char *name;
            QByteArray data;
            const char *error;
        } refused[] = {
            {"text", QByteArray("not an image at all"), "Could not create image from data"},
            // A PNG signature over bytes that do not decode.
            {"broken png", png.left(16), "Could not create image from data"},
            {"bmp", encodedImage("BMP"), "Unsupported image format. Please use PNG, JPEG, GIF, or WebP."},
        };
        for (const auto &row : refused) {
            try {
                createImageAttachment(row.data);
                QFAIL(row.name);
            } catch (const ImageAttachmentError &e) {
                QCOMPARE(e.message(), QString::fromUtf8(row.error));
            }
        }
    }

    void decodedOnceForAllCopies()
    {
        // Read back from JSON, as the store does: nothing decoded yet.
        const ImageAttachment stored =
            ImageAttachment::fromJson(ImageAttachment::fromData(encodedImage("JPEG"), ImageMimeType::jpeg).toJson());
        const ImageAttachment copy = stored;
        const QImage first = attachmentImage(stored);
        QCOMPARE(first.size(), QSize(8, 6));
        QCOMPARE(attachmentImage(copy).cacheKey(), first.cacheKey());
    }

    void undecodableBytesShowAnEmptyImage()
    {
        const ImageAttachment odd = ImageAttachment::fromData(QByteArray("hello"), ImageMimeType::png);
        QVERIFY(attachmentImage(odd).isNull());
    }
};

TANDRO_TEST_MAIN(ImageAttachmentTest)
#include "tst_image_attachment.moc"

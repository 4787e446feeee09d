// Image format detection, image attachments and their JSON form, voice clips.
#include "base/Json.h"
#include "model/AudioAttachment.h"
#include "model/ImageAttachment.h"
#include "support/EncodedImage.h"
#include "support/TestMain.h"

#include <QFile>
#include <QImage>
#include "support/TestFolder.h"

using namespace tandro;

namespace {

using test::encodedImage;

// Covers attachments from raw bytes to JSON and back. Detection is driven by a table of file
// headers, some taken from really encoded images and some spelled out byte by byte with the helper
// below. The JSON slot starts from one valid object and then alters single keys to reach the
// tolerant and the failing reads. The last slots check that copies share their data URL and that a
// voice clip removes its file from disk.
QByteArray bytes(std::initializer_list<int> values)
{
    // Values are appended one by one with a cast, so 0xFF can be written as a plain int and zero
    // bytes are kept instead of ending the array.
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// A GIF file header and a WebP file header, each padded past the twelve bytes examined.
const QByteArray gifHeader = QByteArray("GIF89a") + bytes({8, 0, 6, 0, 0, 0, 0, 0});
// The format name sits at offset 8, after RIFF and four size bytes. RIFF alone does not decide:
// the wave row below shares it and must give no type.
const QByteArray webpHeader = QByteArray("RIFF") + bytes({0x24, 0, 0, 0}) + QByteArray("WEBPVP8 ");

} // namespace

class AttachmentsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void detection_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("expected"); // raw value, empty for none

        const QByteArray png = encodedImage("PNG");
        QTest::newRow("png file") << png << QStringLiteral("image/png");
        QTest::newRow("jpeg file") << encodedImage("JPEG") << QStringLiteral("image/jpeg");
        QTest::newRow("gif header") << gifHeader << QStringLiteral("image/gif");
        QTest::newRow("webp header") << webpHeader << QStringLiteral("image/webp");
        // A genuine image, but of a format that has no raw value here, so the result is none.
        QTest::newRow("bmp file") << encodedImage("BMP") << QString();
        // Eight correct bytes are still too few; the next row, at eleven, is one short of the
        // twelve needed.
        QTest::newRow("png signature alone") << png.left(8) << QString();
        QTest::newRow("eleven bytes of png") << png.left(11) << QString();
        // Three marker bytes and nine arbitrary ones make exactly twelve, the shortest input
        // accepted. The rest need not decode as an image.
        QTest::newRow("jpeg marker and nine bytes") << bytes({0xFF, 0xD8, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9})
                                                    << QStringLiteral("image/jpeg");
        QTest::newRow("riff wave") << QByteArray("RIFF") + bytes({0x24, 0, 0, 0}) + QByteArray("WAVEfmt ") << QString();
        // Long enough, but 0x51 stands where PNG has 0x50, so a matching first byte is not
        // sufficient.
        QTest::newRow("png with wrong second byte") << bytes({0x89, 0x51, 0x4E, 0x47, 0, 0, 0, 0, 0, 0, 0, 0})
                                                    << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void detection()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, expected);
        const auto type = detectImageMimeType(data);
        QCOMPARE(type ? rawValue(*type) : QString(), expected);
    }

    void jsonForm()
    {
        const QByteArray jpeg = encodedImage("JPEG");
        const ImageAttachment a = ImageAttachment::fromData(jpeg, ImageMimeType::jpeg);
        const QJsonObject written = a.toJson();
        // The id is written in upper case without braces, fileSize counts the raw bytes rather
        // than the Base64 text, and no fileName key appears when there is no name.
        QCOMPARE(written, (QJsonObject{{QStringLiteral("id"), a.id().toString(QUuid::WithoutBraces).toUpper()},
                                       {QStringLiteral("data"), QString::fromLatin1(jpeg.toBase64())},
                                       {QStringLiteral("mimeType"), QStringLiteral("image/jpeg")},
                                       {QStringLiteral("fileSize"), jpeg.size()}}));
        const ImageAttachment back = ImageAttachment::fromJson(written);
        QCOMPARE(back, a);
        // Equality ignores the bytes, so they need a check of their own.
        QCOMPARE(back.data(), jpeg);
        QCOMPARE(back.fileName(), std::nullopt);

        // Bytes that are no image still read.
        QJsonObject text = written;
        // The type and fileSize of the JPEG stay in place, so reading must not check them against
        // the data.
        text.insert(QStringLiteral("data"), QString::fromLatin1(QByteArray("hello").toBase64()));
        text.insert(QStringLiteral("fileName"), QJsonValue::Null);
        const ImageAttachment odd = ImageAttachment::fromJson(text);
        QCOMPARE(odd.data(), QByteArray("hello"));
        QCOMPARE(odd.fileName(), std::nullopt);
        // Equal by id alone, whatever the bytes.
        QCOMPARE(odd, a);

        // Each row spoils one key of a valid object; an undefined value stands for removing the
        // key, which gives "is missing" where a null gives "is null".
        const struct {
            const char *key;
            QJsonValue value;
            const char *error;
        } bad[] = {
            {"mimeType", QStringLiteral("image/bmp"), R"(Key "mimeType" has an unknown value "image/bmp")"},
            {"data", QStringLiteral("***"), R"(Key "data" is not Base64 data)"},
            {"fileSize", QJsonValue(QJsonValue::Undefined), R"(Key "fileSize" is missing)"},
            {"mimeType", QJsonValue(QJsonValue::Null), R"(Key "mimeType" is null)"},
            {"id", QStringLiteral("x"), R"(Key "id" is not a UUID text)"},
        };
        for (const auto &row : bad) {
            // A fresh copy per row keeps the faults apart; otherwise the bad mimeType of the first
            // row would still be there in the second.
            QJsonObject o = written;
            if (row.value.isUndefined())
                o.remove(QString::fromLatin1(row.key));
            else
                o.insert(QString::fromLatin1(row.key), row.value);
            try {
                ImageAttachment::fromJson(o);
                QFAIL(row.key);
            } catch (const json::JsonError &e) {
                QCOMPARE(e.message(), QString::fromUtf8(row.error));
            }
        }
    }

    void dataUrlIsSharedByCopies()
    {
        const ImageAttachment a = ImageAttachment::fromData(encodedImage("PNG"), ImageMimeType::png);
        const ImageAttachment copy = a;
        // Compares buffer addresses, not text: a copy must not cost a second Base64 string.
        QCOMPARE(copy.dataUrl().constData(), a.dataUrl().constData());
    }

    void audioDeleteFile()
    {
        tandro::test::TestFolder dir;
        const QString path = dir.filePath(QStringLiteral("clip.m4a"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Closed before the removal, since Windows does not delete a file that is held open.
        file.close();
        const AudioAttachment clip{QUuid::createUuid(), QUrl::fromLocalFile(path), 1.5, {0.1, 0.2}, {}};
        clip.deleteFile();
        QVERIFY(!QFile::exists(path));
        // A second removal fails: the file is gone.
        QVERIFY_THROWS_EXCEPTION(Error, clip.deleteFile());

        // A duration of 9 against 1.5 leaves the clips equal, so equality does not take the
        // duration into account.
        AudioAttachment other = clip;
        other.duration = 9;
        QCOMPARE(other, clip);
    }
};

TANDRO_TEST_MAIN(AttachmentsTest)
#include "tst_attachments.moc"

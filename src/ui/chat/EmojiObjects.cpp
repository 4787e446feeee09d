// How emoji are found in a document and drawn as objects measured and rendered once per font and scale.
#include "ui/chat/EmojiObjects.h"

#include "base/Text.h"

#include <QAbstractTextDocumentLayout>
#include <QCache>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextObjectInterface>

#include <algorithm>
#include <memory>

namespace tandro::ui::markdown_text {

namespace {

// Whether the text may hold an emoji at all: a surrogate pair or a symbol
// of the ranges that take U+FE0F.
// The emoji texts a rendering shares among its objects at most.
constexpr qsizetype kEmojiTextsShared = 4096;

bool mayHoldEmoji(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t unit = c.unicode();
        return c.isHighSurrogate() || (unit >= 0x2190 && unit <= 0x2BFF) || unit == 0xFE0F;
    });
}

QFont fontOf(const QTextDocument *document, const QTextFormat &format)
{
    return format.toCharFormat().font().resolve(document->defaultFont());
}

// Draws and measures emoji objects: the width of an emoji at a font is
// worked out once, its image made once per font, scale and colour.
class EmojiHandler final : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    static EmojiHandler &shared()
    {
        static EmojiHandler handler;
        return handler;
    }

    QSizeF intrinsicSize(QTextDocument *document, int, const QTextFormat &format) override
    {
        const QFont font = fontOf(document, format);
        const QFontMetricsF metrics(font);
        return {width(format.stringProperty(kEmojiText), font), metrics.ascent() + metrics.descent()};
    }

    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int, const QTextFormat &format) override
    {
        const QString emoji = format.stringProperty(kEmojiText);
        const QFont font = fontOf(document, format);
        const QColor color = painter->pen().color();
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QString key = emoji + u'\x1F' + font.key() + u'\x1F' + QString::number(scale) + u'\x1F' +
                            QString::number(color.rgba(), 16);
        const QImage *image = m_images.object(key);
        if (!image) {
            const QFontMetricsF metrics(font);
            const QSizeF size(width(emoji, font), metrics.ascent() + metrics.descent());
            auto made = std::make_unique<QImage>((size * scale).toSize().expandedTo(QSize(1, 1)),
                                                 QImage::Format_ARGB32_Premultiplied);
            made->setDevicePixelRatio(scale);
            made->fill(Qt::transparent);
            {
                QPainter imagePainter(made.get());
                imagePainter.setFont(font);
                imagePainter.setPen(color);
                imagePainter.drawText(QPointF(0, metrics.ascent()), emoji);
            }
            const qsizetype cost = std::max<qsizetype>(1, made->sizeInBytes() / 1024);
            if (cost > m_images.maxCost()) {
                painter->drawImage(rect.topLeft(), *made);
                return;
            }
            image = made.get();
            m_images.insert(key, made.release(), cost);
        }
        // The object's box is the line's: its top is the line's ascent
        // above the baseline, as the image's.
        painter->drawImage(rect.topLeft(), *image);
    }

private:
    qreal width(const QString &emoji, const QFont &font)
    {
        const QString key = emoji + u'\x1F' + font.key();
        if (const auto found = m_widths.constFind(key); found != m_widths.cend())
            return *found;
        if (m_widths.size() >= kWidthsKept)
            m_widths.clear();
        const qreal width = QFontMetricsF(font).horizontalAdvance(emoji);
        m_widths.insert(key, width);
        return width;
    }

    static constexpr qsizetype kWidthsKept = 4096;
    QHash<QString, qreal> m_widths;
    // Kilobytes of images kept.
    QCache<QString, QImage> m_images{8 * 1024};
};

} // namespace

bool isEmojiCluster(QStringView cluster)
{
    if (cluster.isEmpty())
        return false;
    const char32_t first = cluster.size() > 1 && cluster[0].isHighSurrogate() && cluster[1].isLowSurrogate()
                               ? QChar::surrogateToUcs4(cluster[0], cluster[1])
                               : cluster[0].unicode();
    // Flags (regional indicators), faces, people, animals, objects and the
    // symbols of the supplementary planes' emoji blocks.
    if (first >= 0x1F1E6 && first <= 0x1FAFF)
        return true;
    // A symbol asked for in colour, or a keycap.
    return cluster.contains(QChar(0xFE0F)) || cluster.contains(QChar(0x20E3));
}

EmojiRendering withEmojiObjects(AttributedString rendering)
{
    EmojiRendering out;
    if (!mayHoldEmoji(rendering.text)) {
        out.rendering = std::move(rendering);
        return out;
    }
    AttributedString &objects = out.rendering;
    // A run of emoji repeats a few of them: each emoji's text is made once
    // and shared by its objects, not held a string per object.
    QHash<QStringView, QString> made;
    const auto textOf = [&made](QStringView cluster) {
        auto found = made.find(cluster);
        if (found == made.end()) {
            if (made.size() >= kEmojiTextsShared)
                made.clear();
            found = made.insert(cluster, cluster.toString());
        }
        return *found;
    };
    // Text outside every run (none in a rendering that covers its text) is
    // carried as it is, so positions past it move only by the emoji.
    qsizetype covered = 0;
    for (const AttributedString::Run &run : rendering.runs) {
        if (run.start > covered)
            objects.text += QStringView(rendering.text).sliced(covered, run.start - covered);
        covered = std::max(covered, run.start + run.length);
        const QStringView text = QStringView(rendering.text).sliced(run.start, run.length);
        qsizetype copied = 0;
        const auto copy = [&](qsizetype to) {
            if (to <= copied)
                return;
            objects.runs.append({objects.text.size(), to - copied, run.styles, run.link});
            objects.text += text.sliced(copied, to - copied);
        };
        if (mayHoldEmoji(text)) {
            QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text.data(), static_cast<int>(text.size()));
            qsizetype start = 0;
            for (qsizetype end = clusters.toNextBoundary(); end > 0; end = clusters.toNextBoundary()) {
                // Qt's finder may part a flag's two indicators after a
                // sequence joined by U+200D: a cut there is no boundary.
                if (end < text.size() && text::splitsCluster(text, end))
                    continue;
                const QStringView cluster = text.sliced(start, end - start);
                start = end;
                if (!isEmojiCluster(cluster))
                    continue;
                copy(end - cluster.size());
                out.emoji.append({objects.text.size(), textOf(cluster)});
                objects.runs.append({objects.text.size(), 1, run.styles, run.link});
                objects.text += QChar::ObjectReplacementCharacter;
                copied = end;
            }
        }
        copy(text.size());
    }
    if (covered < rendering.text.size())
        objects.text += QStringView(rendering.text).sliced(covered);
    if (out.emoji.isEmpty()) {
        // Text outside every run is not shown; nothing changed.
        out.rendering = std::move(rendering);
    }
    return out;
}

void drawEmojiObjects(QTextDocument *document)
{
    document->documentLayout()->registerHandler(kEmojiObject, &EmojiHandler::shared());
}

QTextCharFormat emojiFormat(QTextCharFormat format, const QString &emoji)
{
    format.setObjectType(kEmojiObject);
    format.setProperty(kEmojiText, emoji);
    return format;
}

} // namespace tandro::ui::markdown_text

#include "EmojiObjects.moc"

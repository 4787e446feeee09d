// The table from symbol names to glyphs of the packaged icon font, and how a symbol is painted.
#include "ui/common/Symbols.h"

#include "base/Log.h"
#include "ui/common/Logging.h"

#include <QFile>
#include <QFontDatabase>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QSet>

#include <algorithm>
#include <array>
#include <string_view>

namespace tandro::ui {

namespace {

struct SymbolEntry {
    std::string_view name;
    char16_t glyph;
};

// Symbol name -> glyph of the icon font (the icon's own name in the comment).
// Kept sorted by name.
constexpr SymbolEntry kSymbols[] = {
    {"ant.circle", 0xE868}, // bug_report
    {"app.badge.fill", 0xE7F4}, // notifications
    {"applelogo", 0xEA19}, // menu_book: a neutral documentation glyph
    {"archivebox", 0xE149}, // archive
    {"arrow.branch", 0xE0B6}, // call_split
    {"arrow.clockwise", 0xE5D5}, // refresh
    {"arrow.counterclockwise", 0xE166}, // undo
    {"arrow.down.circle", 0xF181}, // arrow_circle_down
    {"arrow.down.doc.fill", 0xE2C4}, // file_download
    {"arrow.right", 0xE5C8}, // arrow_forward
    {"arrow.triangle.2.circlepath", 0xE627}, // sync
    {"arrow.trianglehead.branch", 0xE0B6}, // call_split
    {"arrow.up", 0xE5D8}, // arrow_upward
    {"arrow.up.circle.fill", 0xF182}, // arrow_circle_up
    {"arrow.up.doc.fill", 0xE9FC}, // upload_file
    {"arrow.up.right", 0xF1E1}, // north_east
    {"arrow.up.right.square", 0xE89E}, // open_in_new
    {"arrow.uturn.backward", 0xE166}, // undo
    {"at", 0xE0E6}, // alternate_email
    {"bag.fill", 0xF1CC}, // shopping_bag
    {"bolt.fill", 0xEA0B}, // bolt
    {"bolt.horizontal.fill", 0xEA0B}, // bolt
    {"bolt.slash.fill", 0xE3E6}, // flash_off
    {"book.fill", 0xEA19}, // menu_book
    {"bookmark", 0xE867}, // bookmark_border
    {"bookmark.fill", 0xE866}, // bookmark
    {"brain", 0xEA4A}, // psychology
    {"brain.fill", 0xEA4A}, // psychology
    {"bubble.left.and.bubble.right.fill", 0xE0BF}, // forum
    {"c.circle", 0xE90C}, // copyright
    {"c.square", 0xE86F}, // code
    {"camera.fill", 0xE412}, // photo_camera
    {"chart.bar.fill", 0xE26B}, // bar_chart
    {"checkmark", 0xE5CA}, // check
    {"checkmark.circle", 0xE92D}, // check_circle_outline
    {"checkmark.circle.fill", 0xE86C}, // check_circle
    {"checkmark.seal.fill", 0xEF76}, // verified
    {"checkmark.shield", 0xE8E8}, // verified_user
    {"checkmark.shield.fill", 0xE8E8}, // verified_user
    {"checkmark.square.fill", 0xE834}, // check_box
    {"chevron.down", 0xE5CF}, // expand_more
    {"chevron.left", 0xE5CB}, // chevron_left
    {"chevron.left.forwardslash.chevron.right", 0xE86F}, // code
    {"chevron.right", 0xE5CC}, // chevron_right
    {"chevron.up", 0xE5CE}, // expand_less
    {"circle", 0xE836}, // radio_button_unchecked
    {"circle.fill", 0xEF4A}, // circle
    {"clock", 0xE8B5}, // schedule
    {"clock.arrow.circlepath", 0xE889}, // history
    {"clock.fill", 0xE924}, // watch_later
    {"curlybraces", 0xEAD3}, // data_object
    {"curlybraces.square", 0xEAD3}, // data_object
    {"doc", 0xE873}, // description
    {"doc.badge.ellipsis", 0xEF64}, // pending
    {"doc.fill", 0xE24D}, // insert_drive_file
    {"doc.on.doc", 0xE14D}, // content_copy
    {"doc.plaintext", 0xEF42}, // article
    {"doc.richtext", 0xE415}, // picture_as_pdf
    {"doc.text", 0xE873}, // description
    {"doc.text.fill", 0xE873}, // description
    {"doc.text.magnifyingglass", 0xE880}, // find_in_page
    {"ellipsis", 0xE5D3}, // more_horiz
    {"ellipsis.circle.fill", 0xEF64}, // pending
    {"envelope", 0xE0E1}, // mail_outline
    {"envelope.fill", 0xE0BE}, // email
    {"escape", 0xE5C9}, // cancel
    {"exclamationmark.circle.fill", 0xE000}, // error
    {"exclamationmark.triangle", 0xF083}, // warning_amber
    {"exclamationmark.triangle.fill", 0xE002}, // warning
    {"eye.fill", 0xE8F4}, // visibility
    {"eye.slash.fill", 0xE8F5}, // visibility_off
    {"flask", 0xEA4B}, // science
    {"folder", 0xE2C8}, // folder_open
    {"folder.badge.person.crop", 0xE2C9}, // folder_shared
    {"folder.badge.plus", 0xE2CC}, // create_new_folder
    {"folder.fill", 0xE2C7}, // folder
    {"gear", 0xE8B8}, // settings
    {"gearshape", 0xE8B8}, // settings
    {"gearshape.fill", 0xE8B8}, // settings
    {"globe", 0xE894}, // language
    {"h.square", 0xE264}, // title
    {"hammer", 0xE869}, // build
    {"hammer.circle.fill", 0xEF48}, // build_circle
    {"hammer.fill", 0xE869}, // build
    {"info.circle", 0xE88F}, // info_outline
    {"info.circle.fill", 0xE88E}, // info
    {"keyboard", 0xE312}, // keyboard
    {"lightbulb.fill", 0xE0F0}, // lightbulb
    {"link", 0xE157}, // link
    {"list.bullet", 0xE241}, // format_list_bulleted
    {"list.bullet.clipboard", 0xE85D}, // assignment
    {"list.bullet.clipboard.fill", 0xE85D}, // assignment
    {"list.bullet.rectangle", 0xE0EE}, // list_alt
    {"lock", 0xE899}, // lock_outline
    {"lock.rotation", 0xEADE}, // lock_reset
    {"lock.shield", 0xF013}, // gpp_good
    {"lock.shield.fill", 0xE32A}, // security
    {"m.square", 0xE86F}, // code
    {"magnifyingglass", 0xE8B6}, // search
    {"magnifyingglass.circle.fill", 0xE8B6}, // search
    {"mic.fill", 0xE029}, // mic
    {"minus", 0xE15B}, // remove
    {"minus.square.fill", 0xE909}, // indeterminate_check_box
    {"network", 0xEB2F}, // lan
    {"paperplane.fill", 0xE163}, // send
    {"pencil", 0xE3C9}, // edit
    {"pencil.circle.fill", 0xE3C9}, // edit
    {"person", 0xE7FF}, // person_outline
    {"person.circle.fill", 0xE853}, // account_circle
    {"person.fill", 0xE7FD}, // person
    {"photo", 0xE3F4}, // image
    {"play.fill", 0xE037}, // play_arrow
    {"plus", 0xE145}, // add
    {"plus.circle.fill", 0xE147}, // add_circle
    {"plus.message", 0xE266}, // add_comment
    {"plus.square", 0xE146}, // add_box
    {"puzzlepiece.extension", 0xE87B}, // extension
    {"puzzlepiece.extension.fill", 0xE87B}, // extension
    {"questionmark", 0xEB8B}, // question_mark
    {"questionmark.circle", 0xE8FD}, // help_outline
    {"rectangle.portrait.and.arrow.right", 0xE9BA}, // logout
    {"return.left", 0xE31B}, // keyboard_return
    {"server.rack", 0xE875}, // dns
    {"sparkles", 0xE65F}, // auto_awesome
    {"sparkles.rectangle.stack.fill", 0xE661}, // auto_awesome_motion
    {"square", 0xE835}, // check_box_outline_blank
    {"square.and.arrow.up", 0xE6B8}, // ios_share
    {"square.grid.3x3.fill", 0xE5C3}, // apps
    {"square.stack.3d.down.right", 0xE53B}, // layers
    {"square.stack.3d.up.slash", 0xE53C}, // layers_clear
    {"star.fill", 0xE838}, // star
    {"stop.circle.fill", 0xEF71}, // stop_circle
    {"stop.fill", 0xE047}, // stop
    {"swift", 0xE86F}, // code
    {"tag", 0xE54E}, // local_offer
    {"tag.fill", 0xE54E}, // local_offer
    {"target", 0xE1B3}, // gps_fixed
    {"terminal", 0xEB8E}, // terminal
    {"terminal.fill", 0xEB8E}, // terminal
    {"text.alignleft", 0xE236}, // format_align_left
    {"text.bubble", 0xE0CB}, // chat_bubble_outline
    {"text.cursor", 0xE262}, // text_fields
    {"text.quote", 0xE244}, // format_quote
    {"text.word.spacing", 0xE256}, // space_bar
    {"trash", 0xE872}, // delete
    {"trash.fill", 0xE872}, // delete
    {"wand.and.stars", 0xE663}, // auto_fix_high
    {"waveform", 0xE1B8}, // graphic_eq
    {"wrench.and.screwdriver", 0xF10B}, // handyman
    {"wrench.and.screwdriver.fill", 0xF10B}, // handyman
    {"xmark", 0xE5CD}, // close
    {"xmark.circle", 0xE888}, // highlight_off
    {"xmark.circle.fill", 0xE5C9}, // cancel
    {"xmark.octagon.fill", 0xE99A}, // dangerous
};

constexpr bool sortedByName()
{
    for (size_t i = 1; i < std::size(kSymbols); ++i)
        if (!(kSymbols[i - 1].name < kSymbols[i].name))
            return false;
    return true;
}
static_assert(sortedByName(), "keep the symbol table sorted and free of duplicates");

const QString kIconFamily = QStringLiteral("Material Icons");
const char *const kIconFontFiles[] = {
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
};

QMutex g_reportMutex;

void reportOnce(const QString &key, const QString &text)
{
    static QSet<QString> reported;
    QMutexLocker lock(&g_reportMutex);
    if (reported.contains(key))
        return;
    reported.insert(key);
    lock.unlock();
    logLine(lcUiCommon(), QStringLiteral("⚠️"), QStringLiteral("[SYMBOLS]"), text);
}

bool loadIconFont()
{
    if (QFontDatabase::families().contains(kIconFamily))
        return true;
    for (const char *path : kIconFontFiles) {
        if (QFile::exists(QString::fromLatin1(path)) && QFontDatabase::addApplicationFont(QString::fromLatin1(path)) >= 0)
            return true;
    }
    return false;
}

void paintPlaceholder(QPainter &painter, const QRectF &rect, qreal size)
{
    const qreal side = size * 0.8;
    const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(SystemColors::gray.current(), qMax<qreal>(1.0, size / 12));
    pen.setStyle(Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, side / 5, side / 5);
    painter.restore();
}

} // namespace

std::optional<char16_t> symbolGlyph(QStringView name)
{
    const QByteArray utf8 = name.toUtf8();
    const std::string_view key(utf8.constData(), static_cast<size_t>(utf8.size()));
    const auto *end = std::end(kSymbols);
    const auto *it = std::lower_bound(std::begin(kSymbols), end, key,
                                      [](const SymbolEntry &e, std::string_view k) { return e.name < k; });
    if (it == end || it->name != key)
        return std::nullopt;
    return it->glyph;
}

QStringList mappedSymbolNames()
{
    QStringList names;
    for (const SymbolEntry &e : kSymbols)
        names.append(QString::fromLatin1(e.name.data(), static_cast<qsizetype>(e.name.size())));
    return names;
}

bool symbolFontAvailable()
{
    static const bool available = loadIconFont();
    return available;
}

QFont symbolFont(qreal size)
{
    QFont font(kIconFamily);
    // The icons fill their em square with a margin; a little larger matches
    // the optical size of text at the same point size. They grow with the text.
    font.setPixelSize(qMax(1, qRound(size * 1.2 * typeScale())));
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

void paintSymbol(QPainter &painter, const QRectF &rect, const QString &name, qreal size, const QColor &color)
{
    const auto glyph = symbolGlyph(name);
    if (!glyph) {
        reportOnce(name, QStringLiteral("No icon for symbol \"%1\"").arg(name));
        paintPlaceholder(painter, rect, size);
        return;
    }
    if (!symbolFontAvailable()) {
        reportOnce(QString(), QStringLiteral("The icon font \"%1\" is not installed").arg(kIconFamily));
        paintPlaceholder(painter, rect, size);
        return;
    }
    painter.save();
    painter.setFont(symbolFont(size));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, QString(QChar(*glyph)));
    painter.restore();
}

// ---------------------------------------------------------------------------

SymbolView::SymbolView(QString name, qreal size, DynamicColor color, QWidget *parent)
    : QWidget(parent), m_name(std::move(name)), m_size(size), m_color(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnAppearanceChange(this);
}

void SymbolView::setSymbol(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    update();
}

void SymbolView::setSize(qreal size)
{
    m_size = size;
    updateGeometry();
    update();
}

void SymbolView::setColor(DynamicColor color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void SymbolView::setFrame(QSize frame)
{
    m_frame = frame;
    updateGeometry();
}

QSize SymbolView::sizeHint() const
{
    if (m_frame.isValid())
        return m_frame * typeScale();
    const int side = qCeil(m_size * 1.2 * typeScale());
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent *)
{
    if (m_name.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintSymbol(painter, rect(), m_name, m_size, m_color.current());
}

} // namespace tandro::ui

// How the message input lays out its editor, thumbnails and action button, and takes drops and pastes.
#include "ui/chat/ChatInputView.h"

#include <QEvent>
#include <QtMath>

#include <algorithm>

#include "chat/ChatAttachments.h"
#include "ui/chat/AudioRecordingOverlayView.h"
#include "ui/chat/ChatSuggestionViews.h"
#include "ui/common/Accessible.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/ChatPillButton.h"
#include "ui/common/ChatTextEditor.h"
#include "ui/common/ImageAttachmentImage.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Theme.h"
#include "ui/common/Toolkit.h"

#include <QDragEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>

namespace tandro::ui {

// Shared wording for the key hints: the constructor also hands it to the editor as its accessible
// description, so a change here changes what a screen reader says about the field.
QString chatKeyHintsText()
{
    return QStringLiteral("Return: Send. Shift+Return: New line. @: Add context. Ctrl+Tab: Leave field.");
}

namespace {

// The remove button of a thumbnail: a cross on a dark circle.
class ThumbnailRemoveButton final : public QAbstractButton {
public:
    explicit ThumbnailRemoveButton(QWidget *parent) : QAbstractButton(parent)
    {
        setScaledFixedSize(this, {16, 16});
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus); // reached by Tab; a click leaves the focus where it is
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 178));
        painter.drawEllipse(QRectF(rect()));
        paintSymbol(painter, QRectF(rect()), QStringLiteral("xmark.circle.fill"), 14, ChatColors::textPrimary.current());
    }
};

// Looks past hasImage() at the listed formats, so content that carries just encoded data, for
// instance under "image/png", counts as an image too.
bool hasImageContent(const QMimeData &mime)
{
    const QStringList formats = mime.formats();
    return mime.hasImage() || std::any_of(formats.begin(), formats.end(), [](const QString &format) {
               return format.startsWith(QStringLiteral("image/"));
           });
}

// The switch has no default, which lets the compiler warn when an enumerator is added. The empty
// string after it serves a value outside the four cases.
QString imageFormatName(ImageMimeType type)
{
    switch (type) {
    case ImageMimeType::png:
        return QStringLiteral("PNG");
    case ImageMimeType::jpeg:
        return QStringLiteral("JPEG");
    case ImageMimeType::gif:
        return QStringLiteral("GIF");
    case ImageMimeType::webp:
        return QStringLiteral("WebP");
    }
    return {};
}

} // namespace

// m_image is made from the member m_attachment, not from the parameter, which has been moved from
// by then. This relies on m_attachment being declared before m_image in the class.
InlineImageThumbnail::InlineImageThumbnail(ImageAttachment attachment, std::function<void()> onRemove, QWidget *parent)
    : QWidget(parent), m_attachment(std::move(attachment)), m_image(attachmentImage(m_attachment)),
      m_remove(new ThumbnailRemoveButton(this))
{
    setScaledFixedSize(this, {44, 44});
    setToolTip(tooltipText(m_attachment));
    m_remove->move(44 - 16 + 4 - 4, 0); // offset 4 right and 4 up, kept inside the row
    m_remove->hide();
    connect(m_remove, &QAbstractButton::clicked, this, [fn = std::move(onRemove)] {
        if (fn)
            fn();
    });
    repaintOnAppearanceChange(this);
}

// The file name wins; an image without one, such as a nameless PNG, shows its format name "PNG"
// instead.
QString InlineImageThumbnail::tooltipText(const ImageAttachment &attachment)
{
    return attachment.fileName().value_or(imageFormatName(attachment.mimeType()));
}

void InlineImageThumbnail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, 44, 44);
    QPainterPath clip;
    clip.addRoundedRect(box, 8, 8);
    painter.save();
    painter.setClipPath(clip);
    if (!m_image.isNull()) {
        // Fills the square and crops the overhang. A 200 x 100 image scales to 88 x 44 and is
        // drawn from x = (44 - 88) / 2 = -22, so the clip cuts 22 off each side.
        const QSize scaled = m_image.size().scaled(44, 44, Qt::KeepAspectRatioByExpanding);
        const QRectF target((44 - scaled.width()) / 2.0, (44 - scaled.height()) / 2.0, scaled.width(), scaled.height());
        painter.drawImage(target, m_image);
    }
    // The clip must be gone before the border is stroked, or the outer half of the line would be
    // cut off. A null image leaves just this border.
    painter.restore();
    strokeRoundedRect(painter, box, 8, ChatColors::border.current(), 1);
}

void InlineImageThumbnail::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    m_remove->show();
    QWidget::enterEvent(event);
}

void InlineImageThumbnail::leaveEvent(QEvent *event)
{
    m_hovering = false;
    m_remove->hide();
    QWidget::leaveEvent(event);
}

// Builds the parts and wires them to each other; the visible state is then derived in refresh().
// m_clock comes from m_voice and is passed on to m_suggestions and m_editor, so these members
// depend on the declaration order in the class, which decides the order of initialization whatever
// the order written here.
ChatInputView::ChatInputView(Services services, QWidget *parent)
    : QWidget(parent), m_voice(new VoiceInputViewModel(std::move(services), this)), m_clock(m_voice->clock()),
      m_suggestions(new ChatInputSuggestions(m_clock, this)), m_content(new QWidget(this)),
      m_thumbRow(new QWidget), m_editor(new ChatTextEditor({}, {}, systemFont(13), 6, m_clock)),
      m_overlay(nullptr), m_symbolButton(new ChatPillButton(QStringLiteral("mic.fill"), {}, this)),
      m_pulseButton(new RecordingPulseButton(this))
{
    setAcceptDrops(true);
    // With its own drops off, the editor leaves a drag to this widget, whose handlers decide what
    // may be dropped and draw the accent border.
    m_editor->textView()->setAcceptDrops(false);
    m_editor->textView()->setAccessibleName(QStringLiteral("Message"));
    m_editor->textView()->setAccessibleDescription(chatKeyHintsText());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    auto *stack = vstack(8, QMargins(12, 12, 48, 12));
    m_content->setLayout(stack);
    auto *thumbScroll = new QScrollArea;
    thumbScroll->setFrameShape(QFrame::NoFrame);
    thumbScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    thumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setScaledFixedHeight(thumbScroll, 44);
    thumbScroll->setWidgetResizable(false);
    thumbScroll->viewport()->setAutoFillBackground(false);
    m_thumbRow->setAutoFillBackground(false);
    m_thumbRow->setLayout(hstack(8));
    // The row was created without a parent; the scroll area takes ownership of it here.
    thumbScroll->setWidget(m_thumbRow);
    m_thumbRow->setAutoFillBackground(false); // setWidget turned it on
    thumbScroll->setObjectName(QStringLiteral("ChatInputThumbnails"));
    thumbScroll->hide();
    stack->addWidget(thumbScroll);
    stack->addWidget(m_editor);
    stack->addStretch(0);

    m_overlay = new AudioRecordingOverlayView(m_voice->audio(), [this] { m_voice->stopRecordingAndTranscribe(); },
                                              m_clock, this);

    m_symbolButton->setFrameSize(QSize(30, 30));
    m_symbolButton->setCircular(true);
    m_symbolButton->setColors(ChatColors::textPrimary, ChatColors::subtleFill);
    m_symbolButton->setSymbol(QStringLiteral("mic.fill"), 14);
    m_symbolButton->setFontSpec(FontSpec{14, QFont::DemiBold});
    // The state is asked for at the moment of the click, so one button serves as microphone, send
    // and stop. Recording falls to the default branch because the pulse button is shown in its
    // place then.
    connect(m_symbolButton, &QAbstractButton::clicked, this, [this] {
        switch (buttonState()) {
        case InputButtonState::idle:
            m_voice->startRecording();
            break;
        case InputButtonState::readyToSend:
            sendAndRefocus();
            break;
        case InputButtonState::loading:
            if (m_onCancel)
                m_onCancel();
            break;
        default:
            break;
        }
    });
    m_pulseButton->setAccessibleName(QStringLiteral("Stop Recording"));
    connect(m_pulseButton, &QAbstractButton::clicked, m_voice, &VoiceInputViewModel::stopRecordingAndTranscribe);

    m_editor->setOnSubmit([this] { handleReturn(); });
    // m_text is the copy that hasContent() and the suggestions read, so it is updated before
    // anything else runs. The refresh at the end lets the action button change as soon as the text
    // becomes blank or stops being blank.
    m_editor->setOnTextChange([this](const QString &text) {
        m_text = text;
        if (m_onTextChange)
            m_onTextChange(text);
        m_suggestions->handleTextChange(text);
        refresh();
    });
    m_editor->setOnEscape([this] { m_suggestions->dismissSuggestions(); });
    m_editor->setOnArrowUp([this] { return m_suggestions->moveSelectionUp(); });
    m_editor->setOnArrowDown([this] { return m_suggestions->moveSelectionDown(); });
    m_editor->setOnTab([this] { return m_suggestions->acceptHighlightedSuggestion(); });
    // The image test has to stand before handleDrop, which would also take local file URLs. With
    // it, a pasted file URL without image data is not treated as an attachment.
    m_editor->setOnPaste([this](const QMimeData &mime) {
        // Pasted images attach like dropped ones; anything else is pasted as text.
        return hasImageContent(mime) && handleDrop(mime);
    });
    m_editor->setOnOversizedText(
        [this](const QByteArray &utf8, ChatTextEditor::OversizedPaste oversized) { offerTextAttachment(utf8, oversized); });

    // The suggestions read and rewrite the draft through these two functions. A rewrite goes
    // through setText and is then reported to m_onTextChange, so the owner's copy of the draft
    // follows an accepted suggestion.
    m_suggestions->setTextAccess([this] { return m_text; },
                                 [this](const QString &text) {
                                     setText(text);
                                     if (m_onTextChange)
                                         m_onTextChange(text);
                                 });
    connect(m_suggestions, &ChatInputSuggestions::changed, this, &ChatInputView::refreshSuggestions);

    connect(m_voice, &VoiceInputViewModel::changed, this, &ChatInputView::refresh);
    connect(m_voice, &VoiceInputViewModel::alertRaised, this, &ChatInputView::presentAlert);
    connect(m_voice, &VoiceInputViewModel::transcriptionCompleted, this, [this](const QString &text) {
        if (m_onTranscriptionComplete)
            m_onTranscriptionComplete(text);
    });
    repaintOnAppearanceChange(this);
    // Its heights and the action button's place follow the type scale.
    connect(&Theme::instance(), &Theme::typeScaleChanged, this, &ChatInputView::refresh);
    // Comes last because refresh() touches the overlay, both buttons and the editor, which all
    // have to exist by now.
    refresh();
}

ChatInputView::~ChatInputView()
{
    // The pending callback captures this, so it must not outlive the field.
    if (m_refocusTimer)
        m_clock.cancel(*m_refocusTimer);
    // The suggestion lists live over the window, not inside the field.
    delete m_commandView;
    delete m_mentionView;
}

// Updates m_text along with the editor, since hasContent() judges by m_text. Without the refresh
// the action button would keep the state of the old draft.
void ChatInputView::setText(const QString &text)
{
    m_text = text;
    m_editor->setText(text);
    refresh();
}

void ChatInputView::setPlaceholder(const QString &placeholder) { m_editor->setPlaceholder(placeholder); }

// Loading and disabled are two separate reasons to block typing, and each setter combines both. If
// loading ends while m_disabled is still true, the editor stays blocked.
void ChatInputView::setIsLoading(bool loading)
{
    m_isLoading = loading;
    m_editor->setInputDisabled(loading || m_disabled);
    refresh();
}

void ChatInputView::setFieldDisabled(bool disabled)
{
    m_disabled = disabled;
    m_editor->setInputDisabled(disabled || m_isLoading);
    // Blocks the mouse for the child widgets as well, including the action button. setIsLoading
    // does not do this, because the button has to stay clickable to stop a reply.
    setAttribute(Qt::WA_TransparentForMouseEvents, disabled);
    setAcceptDrops(!disabled);
    if (disabled)
        m_editor->textView()->clearFocus();
    refresh();
}

void ChatInputView::setAvailableCommands(QList<ChatCommand> commands)
{
    m_suggestions->setAvailableCommands(std::move(commands));
}

void ChatInputView::setMentionSearch(ChatInputSuggestions::MentionSearch search)
{
    m_suggestions->setMentionSearch(std::move(search));
}

void ChatInputView::setOnMentionSelected(std::function<void(const MentionOption &)> fn)
{
    m_suggestions->setOnMentionSelected(std::move(fn));
}

// Attachments are kept by the owner, which reports them here; the flag lets a message without text
// count as content.
void ChatInputView::setHasAttachments(bool has)
{
    m_hasAttachments = has;
    refresh();
}

// Rebuilds the row from the full list instead of comparing old and new, so thumbnails from an
// earlier call must not be kept by pointer.
void ChatInputView::setAttachedImages(const QList<ImageAttachment> &images)
{
    for (InlineImageThumbnail *thumb : std::as_const(m_thumbs))
        delete thumb;
    m_thumbs.clear();
    for (const ImageAttachment &image : images) {
        // The callback needs the id by value: the loop's reference to the image is gone when the
        // button is clicked.
        const QUuid id = image.id();
        auto *thumb = new InlineImageThumbnail(image, [this, id] {
            if (m_onRemoveImage)
                m_onRemoveImage(id);
        });
        m_thumbRow->layout()->addWidget(thumb);
        m_thumbs.append(thumb);
    }
    // The scroll area is not widget-resizable, so the row has to take its new size itself, or
    // added thumbnails would lie outside it.
    m_thumbRow->adjustSize();
    if (auto *scroll = findChild<QScrollArea *>(QStringLiteral("ChatInputThumbnails")))
        scroll->setVisible(!images.isEmpty());
    updateGeometry();
}

// Whitespace alone is not content: "  " is trimmed to nothing. A message with just an attachment
// is.
bool ChatInputView::hasContent() const { return !m_text.trimmed().isEmpty() || m_hasAttachments; }

ChatInputView::InputButtonState ChatInputView::buttonState() const
{
    return m_voice->buttonState(m_isLoading, hasContent());
}

// Tests isHidden() rather than isVisible(), so the answer is also right before the window is
// shown. Null means that refresh() hid both buttons.
QAbstractButton *ChatInputView::actionButton() const
{
    if (!m_symbolButton->isHidden())
        return m_symbolButton;
    if (!m_pulseButton->isHidden())
        return m_pulseButton;
    return nullptr;
}

// Derives everything visible from the voice model, the loading flag and the content. Code that
// changes one of these has to call it afterwards; repeated calls are harmless because nothing is
// accumulated.
void ChatInputView::refresh()
{
    const bool busy = m_voice->isBusy();
    m_content->setVisible(!busy);
    m_overlay->setVisible(busy);
    const InputButtonState state = buttonState();
    m_pulseButton->setVisible(state == InputButtonState::recording);
    m_symbolButton->setVisible(state == InputButtonState::idle || state == InputButtonState::readyToSend
                               || state == InputButtonState::loading);
    switch (state) {
    case InputButtonState::idle:
        m_symbolButton->setSymbol(QStringLiteral("mic.fill"), 14);
        m_symbolButton->setAccessibleName(QStringLiteral("Voice Input"));
        break;
    case InputButtonState::readyToSend:
        m_symbolButton->setSymbol(QStringLiteral("arrow.up"), 14);
        m_symbolButton->setAccessibleName(QStringLiteral("Send"));
        break;
    case InputButtonState::loading:
        m_symbolButton->setSymbol(QStringLiteral("stop.fill"), 14);
        m_symbolButton->setAccessibleName(QStringLiteral("Stop"));
        break;
    default:
        break;
    }
    // The text keeps clear of the action button, which grows with the type.
    // (48 points at the default font: the button's 30, 8 beyond it, 10 before it).
    m_content->layout()->setContentsMargins(12, 12, scaledLength(48), 12);
    const int least = fieldHeight(minimumFieldHeight, minimumFieldShare);
    // The window's share can push the maximum below the minimum in a low window; the minimum wins
    // then.
    const int most = std::max(least, fieldHeight(maximumFieldHeight, maximumFieldShare));
    setMinimumHeight(least);
    // While voice input is busy both limits are equal, so a field that had grown with a long draft
    // shrinks to its least height under the overlay.
    setMaximumHeight(busy ? least : most);
    // Past its most the text scrolls inside the field (its margins: 12 above and below).
    m_editor->setHeightLimit(most - 24);
    updateGeometry();
    layoutActionButton();
    update();
}

QSize ChatInputView::sizeHint() const
{
    const QSize content = m_content->sizeHint();
    const int minimum = fieldHeight(minimumFieldHeight, minimumFieldShare);
    const int maximum = std::max(minimum, fieldHeight(maximumFieldHeight, maximumFieldShare));
    // std::clamp requires its lower bound not to exceed the upper one, which the std::max above
    // guarantees.
    const int height = m_voice->isBusy() ? minimum : std::clamp(content.height(), minimum, maximum);
    return {std::max(content.width(), 200), height};
}

QSize ChatInputView::minimumSizeHint() const { return {120, fieldHeight(minimumFieldHeight, minimumFieldShare)}; }

// Takes the smaller of the scaled design height and the share of the window, then raises it to
// what a line of text and the button need. A design height of 200 with a share of 0.5 gives 150 in
// a window 300 high; at the default type scale the button asks for at least 30 + 16 = 46.
int ChatInputView::fieldHeight(int designHeight, qreal share) const
{
    int height = scaledLength(designHeight);
    // A field that is its own window is left out, since its height would otherwise depend on
    // itself.
    const QWidget *frame = window();
    if (frame && frame != this && frame->height() > 0)
        height = std::min(height, qRound(frame->height() * share));
    // A line of text with the margins, and the action button with its inset.
    const int line = qCeil(m_editor->lineHeight()) + 24;
    return std::max({height, line, scaledLength(30) + 16});
}

// The window is looked up on showing because the field may have been built without a parent or
// moved to another window since. The filter is taken off the old window first, so that just one is
// watched.
void ChatInputView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The heights follow the window's.
    if (QWidget *frame = window(); frame != this && frame != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = frame;
        frame->installEventFilter(this);
    }
    refresh();
}

// Resizing the window changes the height limits even when the field's own size stays the same, so
// resizeEvent alone would not do. The event is passed on, not consumed.
bool ChatInputView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Resize)
        refresh();
    return QWidget::eventFilter(watched, event);
}

void ChatInputView::layoutActionButton()
{
    const QRect box = rect();
    m_content->setGeometry(box);
    // The strip of 40 on the right stays free of the overlay, which leaves room for the button
    // that stops the recording.
    m_overlay->setGeometry(box.adjusted(0, 0, -40, 0));
    // The button grows with the type: it is placed by the size it has now,
    // 8 points in from the bottom right corner.
    const int inset = scaledLength(8);
    for (QWidget *button : {static_cast<QWidget *>(m_symbolButton), static_cast<QWidget *>(m_pulseButton)}) {
        button->resize(button->sizeHint());
        // QRect::right() is x + width - 1, hence the + 1. In a field 400 wide with an inset of 8
        // and a button of 30, x is 399 - 8 - 30 + 1 = 362, which leaves 8 free on the right.
        button->move(box.right() - inset - button->width() + 1, box.bottom() - inset - button->height() + 1);
    }
    m_symbolButton->raise();
    m_pulseButton->raise();
    placeSuggestions();
}

void ChatInputView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutActionButton();
}

// The suggestion lists are children of the window, so they do not move along with the field by
// themselves.
void ChatInputView::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    placeSuggestions();
}

void ChatInputView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRoundedRect(painter, rect(), 12, ChatColors::backgroundTertiary.current());
    if (m_isTargetedForDrop)
        strokeRoundedRect(painter, rect(), 12, ChatColors::accent.current(), 2);
}

void ChatInputView::mousePressEvent(QMouseEvent *event)
{
    focusEditor();
    QWidget::mousePressEvent(event);
}

void ChatInputView::focusEditor()
{
    // During a voice capture the editor is hidden behind the overlay and should not take the
    // focus.
    if (m_voice->isCapturing())
        return;
    m_editor->focusEditor();
}

// A new request replaces the pending one, so quick sends end in one refocus, counted from the last
// of them.
void ChatInputView::scheduleRefocus()
{
    if (m_refocusTimer)
        m_clock.cancel(*m_refocusTimer);
    m_refocusTimer = m_clock.callAfter(refocusDelay, [this] {
        // Forgets the handle first, so that neither the next request nor the destructor cancels a
        // timer that has already fired.
        m_refocusTimer.reset();
        m_editor->focusEditor();
    });
}

// The order matters: Return first takes a highlighted suggestion and sends nothing. Without one, a
// blank draft with no attachment is ignored, and anything else is submitted.
void ChatInputView::handleReturn()
{
    if (m_suggestions->acceptHighlightedSuggestion())
        return;
    if (!hasContent())
        return;
    if (m_onSubmit)
        m_onSubmit();
    scheduleRefocus();
}

// Has no content test of its own; the click handler calls it just in the readyToSend state.
void ChatInputView::sendAndRefocus()
{
    if (m_onSubmit)
        m_onSubmit();
    scheduleRefocus();
}

void ChatInputView::presentAlert(Alert alert, const QString &message)
{
    // A presenter set by the owner replaces the sheet altogether, including the connection below
    // that reports the dismissal to the voice model.
    if (m_presentAlert) {
        m_presentAlert(alert, message);
        return;
    }
    const VoiceInputViewModel::AlertText text = VoiceInputViewModel::alertText(alert, message);
    auto *box = new AlertSheet(AlertSheet::Icon::warning, text.title, text.message, this);
    box->addButton(text.closeButton, AlertSheet::Role::cancel);
    if (text.actionButton) {
        QPushButton *action = box->addButton(*text.actionButton, AlertSheet::Role::defaultAction);
        connect(action, &QPushButton::clicked, m_voice, &VoiceInputViewModel::openMicrophoneSettings);
    }
    // finished comes however the sheet is closed, by button or by Escape, so the voice model's
    // alert is cleared in each case.
    connect(box, &QDialog::finished, m_voice, &VoiceInputViewModel::dismissAlerts);
    box->open();
}

void ChatInputView::offerTextAttachment(const QByteArray &utf8, ChatTextEditor::OversizedPaste oversized)
{
    // Without a receiver for the text the question would have no useful answer, so it is not
    // asked.
    if (!m_onAttachText)
        return;
    const QString title = (oversized == ChatTextEditor::OversizedPaste::line
                               ? QStringLiteral("The pasted text has a line too long to insert (%1). Attach it as a file instead?")
                               : QStringLiteral("The pasted text is too large to insert (%1). Attach it as a file instead?"))
                              .arg(ChatAttachments::formattedFileSize(utf8.size())
                                       .replace(u' ', QChar::Nbsp)); // never "3.5" and "MB" on two lines
    auto *box = new AlertSheet(AlertSheet::Icon::question, title, QString(), this);
    box->addButton(QStringLiteral("Cancel"), AlertSheet::Role::cancel);
    QPushButton *attach = box->addButton(QStringLiteral("Attach as File"), AlertSheet::Role::defaultAction);
    // The bytes are kept, not the pasted content: the clipboard may change
    // while the question is open.
    connect(attach, &QPushButton::clicked, this, [this, utf8] {
        // Checked again because the callback could have been replaced while the sheet was open.
        if (m_onAttachText)
            m_onAttachText(QString::fromUtf8(utf8));
    });
    box->open();
}

// One local file among the URLs is enough, so m_onImagesDrop can be given a mix of local and
// remote URLs, or files that are not images.
bool ChatInputView::isDroppable(const QMimeData &mime)
{
    if (hasImageContent(mime))
        return true;
    const QList<QUrl> urls = mime.urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl &url) { return url.isLocalFile(); });
}

// Serves drops and pasted images alike. True tells the caller that the content is taken and needs
// no other handling; the content itself goes to m_onImagesDrop unread.
bool ChatInputView::handleDrop(const QMimeData &mime)
{
    if (!isDroppable(mime))
        return false;
    if (m_onImagesDrop)
        m_onImagesDrop(mime);
    return true;
}

void ChatInputView::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag that is not accepted here gets no drop event from Qt, so content that does not fit
    // never shows the border.
    if (!m_disabled && isDroppable(*event->mimeData())) {
        m_isTargetedForDrop = true;
        event->acceptProposedAction();
        update();
    }
}

void ChatInputView::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_isTargetedForDrop = false;
    update();
    QWidget::dragLeaveEvent(event);
}

void ChatInputView::dropEvent(QDropEvent *event)
{
    // Qt sends no leave event after a drop, so the border has to be cleared here as well.
    m_isTargetedForDrop = false;
    update();
    // The disabled flag is tested again because the field may have been disabled while the drag
    // was over it.
    if (!m_disabled && handleDrop(*event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Brings both lists in line with the suggestion model on each change. A list is created on first
// need and afterwards hidden, not deleted; its parent is the window, so it can extend above the
// field without being clipped by it.
void ChatInputView::refreshSuggestions()
{
    const ChatInputSuggestions &s = *m_suggestions;
    QWidget *host = window();
    if (s.showCommandSuggestions()) {
        if (!m_commandView) {
            m_commandView = new CommandSuggestionsView(host);
            m_commandView->setOnSelect([this](ChatCommand command) { m_suggestions->selectCommand(command); });
        }
        // Has to be read before show(), which would make it false. Only a list that newly appears
        // is announced, not each move of the selection or change of its entries.
        const bool appearing = m_commandView->isHidden() || !m_commandView->isVisible();
        m_commandView->setCommands(s.commandSuggestions(), s.selectedCommandIndex());
        m_commandView->show();
        if (appearing)
            announceSuggestions(s.commandSuggestions().size(), QStringLiteral("command"));
    } else if (m_commandView) {
        m_commandView->hide();
    }
    if (s.showMentionSuggestions()) {
        if (!m_mentionView) {
            m_mentionView = new MentionSuggestionsView(SystemColors::cyan, host);
            m_mentionView->setOnSelect([this](const MentionOption &option) { m_suggestions->selectMention(option); });
        }
        const bool appearing = m_mentionView->isHidden() || !m_mentionView->isVisible();
        m_mentionView->setSuggestions(s.mentionSuggestions(), s.selectedMentionIndex());
        m_mentionView->show();
        if (appearing)
            announceSuggestions(s.mentionSuggestions().size(), QStringLiteral("mention"));
    } else if (m_mentionView) {
        m_mentionView->hide();
    }
    placeSuggestions();
}

// The focus stays in the field: a screen reader hears that a list came,
// and how to take from it.
void ChatInputView::announceSuggestions(qsizetype count, const QString &kind)
{
    if (count <= 0)
        return;
    // A count of 1 with "command" reads "1 command suggestion, Up and Down to choose, Return to
    // take"; a count of 3 takes the plural.
    announceStatus(this, QStringLiteral("%1 %2 %3, Up and Down to choose, Return to take")
                             .arg(count)
                             .arg(kind, count == 1 ? QStringLiteral("suggestion") : QStringLiteral("suggestions")));
}

void ChatInputView::placeSuggestions()
{
    for (QWidget *list : {static_cast<QWidget *>(m_commandView.data()), static_cast<QWidget *>(m_mentionView.data())}) {
        if (!list || list->isHidden())
            continue;
        QWidget *host = list->parentWidget();
        // mapTo needs a parent above the field. If the field itself is the window, the list is its
        // child and the origin is simply 0, 0.
        const QPoint topLeft = host == this ? QPoint(0, 0) : mapTo(host, QPoint(0, 0));
        list->adjustSize();
        // Puts the list 4 above the field, which is why its size is settled first. With the field
        // at y = 500 and a list 120 high, y is 376; with the field at y = 100 it would be -24, so
        // the list starts at 0 and overlaps the field.
        list->move(topLeft.x(), std::max(0, topLeft.y() - list->height() - 4));
        list->raise();
    }
}

} // namespace tandro::ui

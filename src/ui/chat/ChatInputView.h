// The chat's message input: the editor, attached images, the round action button and its suggestions.
#pragma once

#include "base/Clock.h"
#include "model/ChatCommand.h"
#include "model/ImageAttachment.h"
#include "model/MentionOption.h"
#include "ui/models/ChatInputSuggestions.h"
#include "ui/models/VoiceInputViewModel.h"
#include "ui/chat/ChatSuggestionViews.h"
#include "ui/common/ChatTextEditor.h"

#include <QAbstractButton>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tandro::ui {

class AudioRecordingOverlayView;
class ChatPillButton;
class ChatTextEditor;
class RecordingPulseButton;

// One thumbnail of an attached image: 44 × 44, with a remove button while
// the pointer is over it and the file name (or the format) as tooltip.
class InlineImageThumbnail final : public QWidget {
    Q_OBJECT
public:
    InlineImageThumbnail(ImageAttachment attachment, std::function<void()> onRemove, QWidget *parent = nullptr);
    static QString tooltipText(const ImageAttachment &attachment);
    bool isHovering() const { return m_hovering; }
    QAbstractButton *removeButton() const { return m_remove; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    ImageAttachment m_attachment;
    QImage m_image;
    QAbstractButton *m_remove;
    bool m_hovering = false;
};

// The message input at the bottom of the chat: the multi-line editor with
// its placeholder, the thumbnails of attached images, and one round action
// button (record, stop recording, send, stop the reply). It takes image
// drops and pastes, turns a voice recording into text, and shows the
// slash-command and @-mention suggestions above itself.
//
// It owns no chat state: the text is the owner's (setText in, the
// text-change callback out), and every action ends in a callback. The voice
// message is VoiceInputViewModel's; the field draws it and forwards clicks:
//
//   auto *input = new ChatInputView({capture, transcribe}, parent);
//   input->setOnTextChange([vm](const QString &t) { vm->setNewMessage(t); });
//   input->setOnSubmit([vm] { vm->sendMessage(); });
//   input->setMentionSearch(search);
//
// The field makes its voice view model and keeps it for its life.
// The keys of the message field in words, as the hints under it show
// them: what assistive technology reads of the hints and of the field.
QString chatKeyHintsText();

class ChatInputView final : public QWidget {
    Q_OBJECT
public:
    using InputButtonState = VoiceInputViewModel::InputButtonState;
    using Alert = VoiceInputViewModel::Alert;
    using Services = VoiceInputViewModel::Services;

    // For the default font; the field's heights grow with the type scale.
    static constexpr int minimumFieldHeight = 140;
    static constexpr int maximumFieldHeight = 220;
    // The shares of the window's height the field takes at most when empty
    // and when grown: at a large type the transcript keeps the rest.
    static constexpr qreal minimumFieldShare = 0.2;
    static constexpr qreal maximumFieldShare = 0.35;
    // The field's least and most height now (the design's, scaled, within
    // those shares of its window; never less than a line of text and the
    // action button).
    int fieldHeight(int designHeight, qreal share) const;
    static constexpr auto refocusDelay = std::chrono::milliseconds(100);

    explicit ChatInputView(Services services, QWidget *parent = nullptr);
    ~ChatInputView() override;

    // The text binding.
    void setText(const QString &text);
    QString text() const { return m_text; }
    void setOnTextChange(std::function<void(const QString &)> fn) { m_onTextChange = std::move(fn); }

    void setPlaceholder(const QString &placeholder);
    void setOnSubmit(std::function<void()> fn) { m_onSubmit = std::move(fn); }
    void setIsLoading(bool loading);
    void setOnCancel(std::function<void()> fn) { m_onCancel = std::move(fn); }
    void setAvailableCommands(QList<ChatCommand> commands);
    void setMentionSearch(ChatInputSuggestions::MentionSearch search);
    void setOnMentionSelected(std::function<void(const MentionOption &)> fn);
    void setOnImagesDrop(std::function<void(const QMimeData &)> fn) { m_onImagesDrop = std::move(fn); }
    void setHasAttachments(bool has);
    void setAttachedImages(const QList<ImageAttachment> &images);
    void setOnRemoveImage(std::function<void(const QUuid &)> fn) { m_onRemoveImage = std::move(fn); }
    void setOnTranscriptionComplete(std::function<void(const QString &)> fn) { m_onTranscriptionComplete = std::move(fn); }
    // Pasted text too large for the field: the field asks whether to attach
    // it as a file, and on yes hands it here. Without it such a paste is
    // dropped.
    void setOnAttachText(std::function<void(const QString &)> fn) { m_onAttachText = std::move(fn); }
    // How the two alerts are shown; by default a window-modal message box
    // with the view model's texts.
    void setAlertPresenter(std::function<void(Alert, QString message)> fn) { m_presentAlert = std::move(fn); }
    // A disabled field ignores all input (the context-limit state).
    void setFieldDisabled(bool disabled);

    bool hasContent() const;
    InputButtonState buttonState() const;
    bool isTargetedForDrop() const { return m_isTargetedForDrop; }

    // The field's actions.
    void focusEditor();
    void handleReturn();
    void sendAndRefocus();
    // Takes a drop (or paste) that carries an image or a file address.
    bool handleDrop(const QMimeData &mime);

    ChatTextEditor *editor() const { return m_editor; }
    ChatInputSuggestions &suggestions() const { return *m_suggestions; }
    VoiceInputViewModel &voiceInput() const { return *m_voice; }
    // The action button on screen (null while transcribing).
    QAbstractButton *actionButton() const;
    CommandSuggestionsView *commandSuggestionsView() const { return m_commandView; }
    MentionSuggestionsView *mentionSuggestionsView() const { return m_mentionView; }
    QList<InlineImageThumbnail *> thumbnails() const { return m_thumbs; }
    AudioRecordingOverlayView *recordingOverlay() const { return m_overlay; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void refresh();
    void refreshSuggestions();
    void placeSuggestions();
    void announceSuggestions(qsizetype count, const QString &kind);
    void layoutActionButton();
    void scheduleRefocus();
    void presentAlert(Alert alert, const QString &message);
    void offerTextAttachment(const QByteArray &utf8, ChatTextEditor::OversizedPaste oversized);
    static bool isDroppable(const QMimeData &mime);

    VoiceInputViewModel *m_voice;
    Clock &m_clock;
    ChatInputSuggestions *m_suggestions;
    QString m_text;
    bool m_isLoading = false;
    bool m_hasAttachments = false;
    bool m_isTargetedForDrop = false;
    bool m_disabled = false;

    QWidget *m_content;
    QWidget *m_thumbRow;
    QList<InlineImageThumbnail *> m_thumbs;
    ChatTextEditor *m_editor;
    AudioRecordingOverlayView *m_overlay;
    ChatPillButton *m_symbolButton;
    RecordingPulseButton *m_pulseButton;
    // Children of the window, not of the field: they may go first.
    QPointer<CommandSuggestionsView> m_commandView;
    // The window whose height bounds the field's.
    QPointer<QWidget> m_watchedWindow;
    QPointer<MentionSuggestionsView> m_mentionView;
    std::optional<Clock::TimerId> m_refocusTimer;

    std::function<void(const QString &)> m_onTextChange;
    std::function<void()> m_onSubmit;
    std::function<void()> m_onCancel;
    std::function<void(const QMimeData &)> m_onImagesDrop;
    std::function<void(const QUuid &)> m_onRemoveImage;
    std::function<void(const QString &)> m_onTranscriptionComplete;
    std::function<void(Alert, QString)> m_presentAlert;
    std::function<void(const QString &)> m_onAttachText;
};

} // namespace tandro::ui

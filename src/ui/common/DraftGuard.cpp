// How a sheet's typed text is noted and a close or Escape asks "Discard Changes?" before it goes.
#include "ui/common/DraftGuard.h"

#include "ui/common/AlertSheet.h"

#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace tandro::ui {

// Notes the texts of a sheet's editable fields when it first shows and compares them with the
// current ones when it is dismissed. Both readings go through fieldTexts(), so the same fields
// count each time. With no difference dismiss() runs the caller's discard at once, else the answer
// to an alert decides. The filter has to be installed before the sheet is shown, or the first
// reading waits for a later Show.
DraftGuard::DraftGuard(QWidget *sheet) : QObject(sheet), m_sheet(sheet) { sheet->installEventFilter(this); }

bool DraftGuard::eventFilter(QObject *watched, QEvent *event)
{
    // m_noted keeps a second Show, as after a hide, from taking half-typed text for the sheet's
    // own. An earlier takeCurrentTexts() call has the same effect on the first Show.
    if (watched == m_sheet && event->type() == QEvent::Show && !m_noted)
        takeCurrentTexts();
    return QObject::eventFilter(watched, event);
}

void DraftGuard::takeCurrentTexts()
{
    m_initial = fieldTexts();
    m_noted = true;
}

QHash<const QWidget *, QString> DraftGuard::fieldTexts() const
{
    QHash<const QWidget *, QString> texts;
    for (const QWidget *field : m_sheet->findChildren<QWidget *>()) {
        // The mark is looked for on the field and its direct parent, no higher, so marking a
        // wrapper covers the fields directly inside it.
        if (field->property(notDraft).toBool() || (field->parentWidget() && field->parentWidget()->property(notDraft).toBool()))
            continue;
        if (const auto *line = qobject_cast<const QLineEdit *>(field); line && !line->isReadOnly())
            texts.insert(field, line->text());
        else if (const auto *plain = qobject_cast<const QPlainTextEdit *>(field); plain && !plain->isReadOnly())
            texts.insert(field, plain->toPlainText());
        else if (const auto *rich = qobject_cast<const QTextEdit *>(field); rich && !rich->isReadOnly())
            texts.insert(field, rich->toPlainText());
    }
    return texts;
}

bool DraftGuard::hasTypedText() const
{
    const QHash<const QWidget *, QString> now = fieldTexts();
    for (auto it = now.begin(); it != now.end(); ++it) {
        const auto before = m_initial.constFind(it.key());
        // A noted field counts when its text differs, so "abc" emptied to "" is a change and
        // typing that was taken back is none. A field made later has no noted text and counts once
        // it is not empty.
        if (before == m_initial.constEnd() ? !it.value().isEmpty() : *before != it.value())
            return true;
    }
    return false;
}

void DraftGuard::dismiss(std::function<void()> discard)
{
    if (m_question)
        return; // asked already
    if (!hasTypedText()) {
        discard();
        return;
    }
    const QString title = m_sheet->windowTitle();
    auto *question = new AlertSheet(AlertSheet::Icon::warning, QStringLiteral("Discard Changes?"),
                                    title.isEmpty() ? QStringLiteral("What you typed will be lost.")
                                                    : QStringLiteral("What you typed in “%1” will be lost.").arg(title),
                                    m_sheet);
    QPushButton *keep = question->addButton(QStringLiteral("Keep Editing"), AlertSheet::Role::cancel);
    QPushButton *drop = question->addButton(QStringLiteral("Discard"), AlertSheet::Role::destructive);
    question->setDefaultButton(keep);
    // Read before the question opens and takes the focus. The field may be deleted in the
    // meantime, hence the QPointer.
    QPointer<QWidget> focus(m_sheet->focusWidget());
    // The queued call has this guard as its context, so Qt drops it if the guard is destroyed
    // first.
    connect(question, &AlertSheet::buttonClicked, this, [this, drop, focus, discard = std::move(discard)](QPushButton *button) {
        // After the question has closed: the sheet may go with the discard.
        if (button == drop)
            QMetaObject::invokeMethod(this, discard, Qt::QueuedConnection);
        else if (focus)
            focus->setFocus(Qt::OtherFocusReason);
    });
    m_question = question;
    question->open();
}

} // namespace tandro::ui

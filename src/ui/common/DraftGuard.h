// What a sheet does with what the user typed when sent away: it asks before discarding changed text.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace tandro::ui {

// What a sheet does with what the user typed when it is sent away by Escape
// or by its window's close: the text fields it held when it first showed
// are noted, and once one of them (or a field made later) holds other text,
// going away asks first ("Discard Changes?": "Keep Editing", the default,
// or "Discard"). A field marked `notDraft` (a search) does not count.
class DraftGuard final : public QObject {
public:
    static constexpr const char *notDraft = "tandroNotDraft";

    // Watches `sheet`; owned by it.
    explicit DraftGuard(QWidget *sheet);

    // Whether a field holds other text than when the sheet first showed.
    bool hasTypedText() const;
    // Runs `discard` at once when nothing was typed, else after the user
    // chose "Discard" in the question; "Keep Editing" leaves the sheet as
    // it is, the focus where it was.
    void dismiss(std::function<void()> discard);
    // Forgets what was typed: the fields' texts now are the sheet's own.
    void takeCurrentTexts();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QHash<const QWidget *, QString> fieldTexts() const;

    QWidget *m_sheet;
    QHash<const QWidget *, QString> m_initial;
    bool m_noted = false;
    QPointer<QWidget> m_question;
};

} // namespace tandro::ui

#pragma once

#include "ui/common/Theme.h"
#include "ui/common/Toolkit.h"
#include "ui/settings/SettingsWidgets.h"

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <functional>

class QMenu;

// Building blocks of the three project pages (code indexing, custom prompts,
// memories) and their editor sheets.
namespace tandro::ui {

// The colours of the project pages, by the roles they name.
struct ProjectColors : ThemeColors {
    static constexpr DynamicColor cardBackground = ThemeColors::surface;
    static constexpr DynamicColor cardBorder = ThemeColors::borderSubtle;
    static constexpr DynamicColor fieldBorder = ThemeColors::border;
    static constexpr DynamicColor subtleFill = ThemeColors::fillSubtle;
    static constexpr DynamicColor primaryText = ThemeColors::textPrimary;
    static constexpr DynamicColor secondaryText = ThemeColors::textSecondary;
    static constexpr DynamicColor tertiaryText = ThemeColors::textTertiary;
};

// The rounded system font at a size or a text style.
FontSpec projectFont(qreal size, QFont::Weight weight = QFont::Normal);
FontSpec projectFont(TextStyle style, QFont::Weight weight = QFont::Normal);

// Takes every item out of the layout; its widgets are deleted once control
// returns to the event loop.
void clearProjectLayout(QLayout *layout);

// A row of a symbol and a text, both in one colour.
QWidget *projectSymbolText(const QString &symbol, qreal symbolSize, const QString &text, FontSpec font,
                           DynamicColor color, int spacing);

// A rounded rectangle whose corner radius is half its height.
class ProjectCapsule : public QWidget {
    Q_OBJECT
public:
    explicit ProjectCapsule(DynamicColor fill, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DynamicColor m_fill;
};

// White symbol and text on an accent-filled rounded rectangle.
SettingsContentButton *projectAccentButton(const QString &symbol, const QString &text);

// The "ellipsis.circle.fill" button that opens a menu of actions.
struct ProjectMenuItem {
    QString title;
    QString symbol;
    bool destructive = false;
    std::function<void()> action; // empty: a divider
};
SettingsContentButton *projectMenuButton(const QList<ProjectMenuItem> &items);

// A search field: magnifying glass, borderless text field, and a clear
// button while it holds text.
class ProjectSearchField : public RoundedPanel {
    Q_OBJECT
public:
    explicit ProjectSearchField(const QString &placeholder, QWidget *parent = nullptr);
    QLineEdit *lineEdit() const { return m_edit; }
    QAbstractButton *clearButton() const { return m_clear; }
    void setText(const QString &text);

Q_SIGNALS:
    void textChanged(const QString &text);

private:
    QLineEdit *m_edit;
    SettingsContentButton *m_clear;
};

// A field of an editor sheet: a text control on the card background, its
// border red at 30 % while it is required and empty.
class ProjectEditorField : public RoundedPanel {
    Q_OBJECT
public:
    ProjectEditorField(const QString &placeholder, bool required, QWidget *parent = nullptr);
    QLineEdit *lineEdit() const { return m_edit; }
    QString text() const { return m_edit->text(); }
    bool showsRequiredBorder() const { return m_required && m_edit->text().isEmpty(); }

private:
    void updateBorder();
    QLineEdit *m_edit;
    bool m_required;
};

// The multi-line editor of a sheet, with its placeholder under it while empty.
class ProjectEditorTextArea : public RoundedPanel {
    Q_OBJECT
public:
    ProjectEditorTextArea(const QString &placeholder, int height, QWidget *parent = nullptr);
    QPlainTextEdit *editor() const { return m_editor; }
    QString text() const { return m_editor->toPlainText(); }
    bool showsPlaceholder() const;
    bool showsRequiredBorder() const { return text().isEmpty(); }

private:
    void updateState();
    QPlainTextEdit *m_editor;
    TextLabel *m_placeholder;
};

// The save button of a sheet: an accent gradient while enabled, gray otherwise.
class ProjectSaveButton : public SettingsContentButton {
    Q_OBJECT
public:
    explicit ProjectSaveButton(const QString &text, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The frame of the prompt and memory editors: header, form, Cancel and Save.
class ProjectEditorSheet : public QDialog {
    Q_OBJECT
public:
    ProjectEditorSheet(bool editing, const QString &title, const QString &subtitle, const QString &saveText,
                       QSize size, QWidget *parent = nullptr);
    QVBoxLayout *form() const { return m_form; }
    QAbstractButton *cancelButton() const { return m_cancel; }
    ProjectSaveButton *saveButton() const { return m_save; }
    QString headerSymbol() const { return m_headerSymbol; }
    // A section of a symbol-and-text label above its control.
    static QWidget *fieldSection(const QString &symbol, const QString &label, QWidget *control);

private:
    QVBoxLayout *m_form;
    QAbstractButton *m_cancel;
    ProjectSaveButton *m_save;
    QString m_headerSymbol;
};

} // namespace tandro::ui

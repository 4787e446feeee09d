// Building blocks of the project pages and their editor sheets: colours, capsules, fields and sheet frame.
#pragma once

#include "ui/common/Theme.h"
#include "ui/common/Toolkit.h"
#include "ui/settings/SettingsWidgets.h"

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include <functional>
#include <optional>

class QMenu;

// Building blocks of the three project pages (code indexing, custom prompts,
// memories) and their editor sheets.
namespace tandro::ui {

class DraftGuard;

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

public Q_SLOTS:
    // Escape: asks before what was typed is lost (DraftGuard).
    void reject() override;

private:
    DraftGuard *m_draft;
    QVBoxLayout *m_form;
    QAbstractButton *m_cancel;
    ProjectSaveButton *m_save;
    QString m_headerSymbol;
};

// The add and edit sheets of a page: at most one is open; closing it (saved,
// cancelled, Esc) clears the add flag and the edited item.
template <class Sheet, class Item>
class ProjectSheetPresenter {
public:
    // Builds the sheet for an item, or for a new one (none).
    using Build = std::function<Sheet *(std::optional<Item> item)>;
    ProjectSheetPresenter(QWidget *page, Build build) : m_page(page), m_build(std::move(build)) {}
    ~ProjectSheetPresenter()
    {
        if (m_sheet)
            delete m_sheet.data();
    }
    ProjectSheetPresenter(const ProjectSheetPresenter &) = delete;
    ProjectSheetPresenter &operator=(const ProjectSheetPresenter &) = delete;

    bool showAdd() const { return m_showAdd; }
    const std::optional<Item> &editing() const { return m_editing; }
    Sheet *sheet() const { return m_sheet; }

    void setShowAdd(bool show)
    {
        if (m_showAdd == show)
            return;
        m_showAdd = show;
        if (show)
            present(std::nullopt);
        else if (!m_editing)
            close();
    }
    void setEditing(std::optional<Item> item)
    {
        const bool wasEditing = m_editing.has_value();
        m_editing = std::move(item);
        if (m_editing)
            present(m_editing);
        else if (wasEditing && !m_showAdd)
            close();
    }

private:
    void present(std::optional<Item> item)
    {
        close();
        Sheet *sheet = m_build(std::move(item));
        sheet->setWindowModality(Qt::WindowModal);
        QObject::connect(sheet, &QDialog::finished, m_page, [this, sheet] {
            if (m_sheet != sheet)
                return;
            m_sheet = nullptr;
            m_showAdd = false;
            m_editing.reset();
            sheet->deleteLater();
        });
        m_sheet = sheet;
        sheet->open();
    }
    void close()
    {
        if (Sheet *sheet = m_sheet) {
            m_sheet = nullptr;
            sheet->hide();
            sheet->deleteLater();
        }
    }

    QWidget *m_page;
    Build m_build;
    bool m_showAdd = false;
    std::optional<Item> m_editing;
    QPointer<Sheet> m_sheet;
};

} // namespace tandro::ui

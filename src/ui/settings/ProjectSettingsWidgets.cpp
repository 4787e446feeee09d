// How the project pages' capsules, search field, editor fields and editor sheets are built and behave.
#include "ui/settings/ProjectSettingsWidgets.h"

#include "ui/common/DraftGuard.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"

#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QStackedLayout>

namespace tandro::ui {

namespace {

// Text colours of a plain text control, following the appearance.
void followProjectTextColors(QWidget *control)
{
    // The lambda reads the control's palette afresh on each run and replaces three roles, so the
    // other roles keep their values. current() yields a plain colour for the moment of the call,
    // which is why the palette has to be set again after an appearance change.
    auto apply = [control] {
        QPalette palette = control->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, ProjectColors::primaryText.current());
        palette.setColor(QPalette::PlaceholderText, ProjectColors::tertiaryText.current());
        control->setPalette(palette);
    };
    apply();
    // The control is the context object of this connection, so Qt drops the connection when the
    // control is destroyed and the captured pointer is not used after that.
    QObject::connect(&Theme::instance(), &Theme::appearanceChanged, control, apply);
}

} // namespace

FontSpec projectFont(qreal size, QFont::Weight weight) { return FontSpec{size, weight, FontDesign::rounded}; }

FontSpec projectFont(TextStyle style, QFont::Weight weight) { return textStyle(style, weight, FontDesign::rounded); }

void clearProjectLayout(QLayout *layout)
{
    // takeAt(0) removes the first item and moves the rest down, so index 0 is right on every pass.
    // It returns null once the layout is empty, which ends the loop.
    while (QLayoutItem *item = layout->takeAt(0)) {
        // Later: the widget may be the button whose click is being handled.
        if (QWidget *widget = item->widget()) {
            // The widget leaves the page at once, while the object itself lives on until the
            // deferred delete runs. New content can therefore be put into the layout straight
            // away.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        else if (QLayout *inner = item->layout())
            clearProjectLayout(inner);
        // A taken item belongs to the caller. For a nested layout the item is the layout itself,
        // already emptied by the recursive call; for a widget only the wrapper goes here, since a
        // layout item does not own its widget.
        delete item;
    }
}

// The row is returned without a parent, so the caller has to place it in a layout or own it some
// other way. The symbol and the label become children of the row through setLayout and go with it.
QWidget *projectSymbolText(const QString &symbol, qreal symbolSize, const QString &text, FontSpec font,
                           DynamicColor color, int spacing)
{
    auto *row = new QWidget;
    auto *layout = hstack(spacing);
    layout->addWidget(new SymbolView(symbol, symbolSize, color));
    auto *label = new TextLabel(text, font, color);
    label->setWordWrap(false);
    layout->addWidget(label);
    row->setLayout(layout);
    return row;
}

ProjectCapsule::ProjectCapsule(DynamicColor fill, QWidget *parent) : QWidget(parent), m_fill(fill)
{
    // qOverload<> picks the update() without arguments. A repaint is enough here because the fill
    // is stored as a dynamic colour and resolved only while painting.
    connect(&Theme::instance(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void ProjectCapsule::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The radius comes from the height at the time of painting, so the ends stay half circles
    // after a resize: a capsule 24 high gets a radius of 12, one 30 high gets 15.
    fillRoundedRect(painter, rect(), height() / 2.0, m_fill.current());
}

SettingsContentButton *projectAccentButton(const QString &symbol, const QString &text)
{
    auto *button = new SettingsContentButton;
    button->setBackground(ProjectColors::accent, 8);
    auto *row = hstack(6, padding(12, 8));
    row->addWidget(new SymbolView(symbol, 13, ProjectColors::textOnAccent));
    auto *label = new TextLabel(text, projectFont(TextStyle::callout, QFont::Medium), ProjectColors::textOnAccent);
    label->setWordWrap(false);
    row->addWidget(label);
    button->setLayout(row);
    // The text is shown by a child label and not set as the button's own text, so the accessible
    // name has to be given explicitly.
    button->setAccessibleName(text);
    return button;
}

// The menu is built once from the items and is a child of the button, so it goes with the button.
// Changing the list afterwards has no effect on a menu already built.
SettingsContentButton *projectMenuButton(const QList<ProjectMenuItem> &items)
{
    auto *button = new SettingsContentButton;
    auto *row = hstack(0);
    row->addWidget(new SymbolView(QStringLiteral("ellipsis.circle.fill"), 18, ProjectColors::tertiaryText));
    button->setLayout(row);
    button->setAccessibleName(QStringLiteral("Actions"));
    auto *menu = new QMenu(button);
    for (const ProjectMenuItem &item : items) {
        // An empty std::function tests false, and such an item's title, symbol and destructive
        // flag are then ignored. Items of Edit, an empty one and Delete give two actions with a
        // line between them.
        if (!item.action) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(item.title);
        // The title doubles as the object name, so an action can be found by it among the menu's
        // children. The symbol and the destructive flag travel as dynamic properties, which a
        // QMenu does not draw by itself.
        action->setObjectName(item.title);
        action->setProperty("symbol", item.symbol);
        action->setProperty("destructive", item.destructive);
        // The connection keeps its own copy of the function, so the item list may be gone by the
        // time the action is chosen. With the button as context, the handler is dropped together
        // with it.
        QObject::connect(action, &QAction::triggered, button, item.action);
    }
    // The point (0, height) is the button's lower left corner, so the menu opens right below it.
    // popup() returns at once, unlike exec(), so the click handler ends before a choice is made.
    QObject::connect(button, &QAbstractButton::clicked, menu,
                     [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
    return button;
}

// Typing, setText() and the clear button all change the inner line edit, and its textChanged
// signal is the one place that shows or hides the clear button and passes the text on. A new way
// of changing the text should go through the line edit too.
ProjectSearchField::ProjectSearchField(const QString &placeholder, QWidget *parent)
    : RoundedPanel(ProjectColors::cardBackground, 8, parent)
{
    setStroke(ProjectColors::fieldBorder, 1);
    auto *row = hstack(12, padding(10));
    row->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 14, ProjectColors::secondaryText));
    m_edit = new QLineEdit;
    m_edit->setPlaceholderText(placeholder);
    // Its label is the placeholder: it names the field when text hides it.
    m_edit->setAccessibleName(placeholder);
    m_edit->setFrame(false);
    setScaledFont(m_edit, projectFont(TextStyle::body));
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    followProjectTextColors(m_edit);
    // The stretch of 1 gives the spare width to the text field, so the magnifying glass and the
    // clear button do not grow.
    row->addWidget(m_edit, 1);
    m_clear = new SettingsContentButton;
    m_clear->setAccessibleName(QStringLiteral("Clear search"));
    auto *clearRow = hstack(0);
    clearRow->addWidget(new SymbolView(QStringLiteral("xmark.circle.fill"), 14, ProjectColors::secondaryText));
    m_clear->setLayout(clearRow);
    // The field starts empty and no textChanged has been emitted yet, so the button has to be
    // hidden by hand the first time.
    m_clear->setVisible(false);
    row->addWidget(m_clear);
    setLayout(row);
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_clear->setVisible(!text.isEmpty());
        Q_EMIT textChanged(text);
    });
    // Clearing emits textChanged with an empty text, which hides this button and tells the
    // listeners, so nothing more is needed here.
    connect(m_clear, &QAbstractButton::clicked, m_edit, &QLineEdit::clear);
}

void ProjectSearchField::setText(const QString &text)
{
    // QLineEdit::setText moves the cursor to the end and drops the selection even when the text is
    // equal. The check lets a listener write the same text back while the user is typing in the
    // middle of it.
    if (m_edit->text() != text)
        m_edit->setText(text);
}

ProjectEditorField::ProjectEditorField(const QString &placeholder, bool required, QWidget *parent)
    : RoundedPanel(ProjectColors::cardBackground, 10, parent), m_required(required)
{
    auto *row = hstack(0, padding(14));
    m_edit = new QLineEdit;
    m_edit->setPlaceholderText(placeholder);
    m_edit->setFrame(false);
    setScaledFont(m_edit, projectFont(TextStyle::body));
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    followProjectTextColors(m_edit);
    row->addWidget(m_edit);
    setLayout(row);
    connect(m_edit, &QLineEdit::textChanged, this, &ProjectEditorField::updateBorder);
    // An empty new field emits no textChanged, so the first border is set here. A required field
    // is therefore red from the start.
    updateBorder();
}

void ProjectEditorField::updateBorder()
{
    // The text is not trimmed: a required field turns from red to the normal border with its first
    // character, even a space. An optional field keeps the normal border throughout.
    setStroke(showsRequiredBorder() ? SystemColors::red.opacity(0.3) : ProjectColors::fieldBorder, 1);
}

ProjectEditorTextArea::ProjectEditorTextArea(const QString &placeholder, int height, QWidget *parent)
    : RoundedPanel(ProjectColors::cardBackground, 10, parent)
{
    setScaledFixedHeight(this, height);
    m_editor = new QPlainTextEdit;
    m_editor->setFrameShape(QFrame::NoFrame);
    setScaledFont(m_editor, projectFont(TextStyle::body));
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
    // The viewport is a widget of its own inside the editor; without its background fill the
    // placeholder beneath can show through.
    m_editor->viewport()->setAutoFillBackground(false);
    followProjectTextColors(m_editor);
    // The placeholder lies under the editor, whose background is clear.
    auto *under = new QWidget;
    // The margins indent the placeholder from the edges of the text area, and the stretch added
    // below holds it at the top.
    auto *underColumn = vstack(0, QMargins(4, 8, 4, 0));
    m_placeholder = new TextLabel(placeholder, projectFont(TextStyle::body), ProjectColors::tertiaryText);
    underColumn->addWidget(m_placeholder);
    underColumn->addStretch(1);
    under->setLayout(underColumn);
    auto *layers = new QStackedLayout;
    // StackAll keeps both layers visible, where the default mode would show only the current one.
    // Making the editor current raises it above the placeholder, so it receives the clicks and the
    // typing.
    layers->setStackingMode(QStackedLayout::StackAll);
    layers->addWidget(under);
    layers->addWidget(m_editor);
    layers->setCurrentWidget(m_editor);
    auto *stack = vstack(0, padding(10));
    stack->addLayout(layers);
    setLayout(stack);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &ProjectEditorTextArea::updateState);
    // Sets the placeholder and the border for the empty editor, which has not emitted textChanged
    // yet.
    updateState();
}

// isHidden() reports the explicit hiding done by updateState(). isVisible() would also be false
// while the sheet itself is not on screen yet.
bool ProjectEditorTextArea::showsPlaceholder() const { return !m_placeholder->isHidden(); }

void ProjectEditorTextArea::updateState()
{
    // There is no required flag as in ProjectEditorField: an empty text area has the red border in
    // every case. One read of the text decides both the placeholder and the border, so the two
    // agree.
    const bool empty = text().isEmpty();
    m_placeholder->setVisible(empty);
    setStroke(empty ? SystemColors::red.opacity(0.3) : ProjectColors::fieldBorder, 1);
}

ProjectSaveButton::ProjectSaveButton(const QString &text, QWidget *parent) : SettingsContentButton(parent)
{
    auto *row = hstack(8, padding(0, 12));
    row->addStretch();
    row->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 16, ProjectColors::textOnAccent));
    auto *label = new TextLabel(text, projectFont(TextStyle::body, QFont::DemiBold), ProjectColors::textOnAccent);
    label->setWordWrap(false);
    row->addWidget(label);
    row->addStretch();
    setLayout(row);
    setAccessibleName(text);
}

// Paints only the background; the symbol and the label are child widgets and draw themselves on
// top of it afterwards. The enabled state is read on each paint, so a change of it shows with the
// next repaint.
void ProjectSaveButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QLinearGradient gradient(bounds.topLeft(), bounds.topRight());
    // When disabled, both ends get the same gray and the fill is flat. When enabled, the accent
    // runs from full opacity at the left edge to 80 % at the right.
    const QColor start = isEnabled() ? ProjectColors::accent.current() : SystemColors::gray.current();
    const QColor end = isEnabled() ? ProjectColors::accent.opacity(0.8).current() : SystemColors::gray.current();
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    QPainterPath path;
    path.addRoundedRect(bounds, 10, 10);
    painter.fillPath(path, gradient);
}

// Builds the frame only: derived sheets add their sections through form() and connect the save
// button themselves, as a click on it has no effect set up here. Cancel is wired here and closes
// without asking.
ProjectEditorSheet::ProjectEditorSheet(bool editing, const QString &title, const QString &subtitle,
                                       const QString &saveText, QSize size, QWidget *parent)
    : QDialog(parent), m_headerSymbol(editing ? QStringLiteral("pencil.circle.fill") : QStringLiteral("plus.circle.fill"))
{
    setScaledFixedSize(this, size, ScreenBound::yes);
    setWindowTitle(title);
    m_draft = new DraftGuard(this);
    auto *outer = vstack(0);
    auto *surface = new RoundedPanel(ProjectColors::background, 0);
    outer->addWidget(surface);
    setLayout(outer);

    auto *column = vstack(24, padding(32));
    auto *header = hstack(12);
    header->addWidget(new SymbolView(m_headerSymbol, 28, ProjectColors::accent));
    auto *titles = vstack(2);
    titles->addWidget(new TextLabel(title, projectFont(20, QFont::Bold), ProjectColors::primaryText));
    titles->addWidget(new TextLabel(subtitle, projectFont(TextStyle::caption), ProjectColors::secondaryText));
    header->addLayout(titles, 1);
    column->addLayout(header);

    // The form is still empty at this point. The stretch after it takes the spare height, so the
    // buttons stay at the bottom however few sections are added.
    m_form = vstack(16);
    column->addLayout(m_form);
    column->addStretch(1);

    auto *buttons = hstack(12);
    auto *cancel = new SettingsContentButton;
    cancel->setBackground(ProjectColors::subtleFill, 10);
    auto *cancelRow = hstack(0, padding(0, 12));
    auto *cancelLabel = new TextLabel(QStringLiteral("Cancel"), projectFont(TextStyle::body, QFont::Medium),
                                      ProjectColors::secondaryText);
    cancelLabel->setAlignment(Qt::AlignCenter);
    cancelRow->addWidget(cancelLabel);
    cancel->setLayout(cancelRow);
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    // Cancel says what to do with the text: it goes without a question.
    connect(cancel, &QAbstractButton::clicked, this, [this] { QDialog::reject(); });
    m_cancel = cancel;
    m_save = new ProjectSaveButton(saveText);
    // Equal stretch factors let the two buttons share the width of the row.
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(m_save, 1);
    column->addLayout(buttons);
    surface->setLayout(column);
}

void ProjectEditorSheet::reject()
{
    // QDialog sends Escape and the closing of the window through this virtual method. The lambda
    // has to name the base version, because a plain reject() would come back here and start over.
    m_draft->dismiss([this] { QDialog::reject(); });
}

// The section takes over the control through its layout, and the caller has to place the returned
// section, which has no parent yet.
QWidget *ProjectEditorSheet::fieldSection(const QString &symbol, const QString &label, QWidget *control)
{
    auto *section = new QWidget;
    auto *column = vstack(8);
    auto *labelRow = hstack(6);
    labelRow->addWidget(new SymbolView(symbol, 12, ProjectColors::accent));
    auto *text = new TextLabel(label, projectFont(TextStyle::callout, QFont::DemiBold), ProjectColors::primaryText);
    text->setWordWrap(false);
    labelRow->addWidget(text);
    labelRow->addStretch();
    column->addLayout(labelRow);
    column->addWidget(control);
    section->setLayout(column);
    // The label above names the field for assistive technology.
    QList<QWidget *> fields = control->findChildren<QWidget *>();
    // findChildren() does not include the widget it is called on, so the control is added by hand.
    // This covers a bare QLineEdit as well as a ProjectEditorField, whose line edit sits inside
    // the panel.
    fields.prepend(control);
    for (QWidget *field : std::as_const(fields)) {
        const bool textField = qobject_cast<QLineEdit *>(field) || qobject_cast<QPlainTextEdit *>(field);
        // A name given earlier wins over the label. If a control holds two unnamed text fields,
        // both receive the same label.
        if (textField && field->accessibleName().isEmpty())
            field->setAccessibleName(label);
    }
    return section;
}

} // namespace tandro::ui

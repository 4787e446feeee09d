// How the sign-in form's tab switch slides and its fields draw their frame, eye button and error line.
#include "ui/common/AuthFormWidgets.h"

#include "ui/common/Animation.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tandro::ui {

namespace {

constexpr qreal authTabsPadding = 4;
// A 14-point line, 10 above and below it, and the padding on both sides: 14 + 20 + 8 = 42.
constexpr qreal authTabsHeight = 14 + 2 * 10 + 2 * authTabsPadding;

// The eye button of a password field: a symbol, no frame.
class AuthEyeButton final : public QAbstractButton {
public:
    explicit AuthEyeButton(QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus); // reached by Tab; a click leaves the focus where it is
        setScaledFixedSize(this, {20, 20});
    }
    // The spoken name tells what a click will do, not the present state: the open eye stands for a
    // masked password, so it reads "Show password". Any other symbol reads "Hide password".
    void setSymbolName(const QString &name)
    {
        m_symbol = name;
        setAccessibleName(name == QLatin1String("eye.fill") ? QStringLiteral("Show password")
                                                            : QStringLiteral("Hide password"));
        update();
    }
    const QString &symbolName() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintSymbol(painter, rect(), m_symbol, 14, ComponentColors::secondaryText.current());
    }

private:
    QString m_symbol;
};

// The field row's rounded background and border.
class AuthFieldFrame final : public QWidget {
public:
    // The field is both parent and source of the border's look. It is asked at each paint, so a
    // change of focus or error shows once the frame is updated.
    explicit AuthFieldFrame(AuthTextField *field) : QWidget(field), m_field(field) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        fillRoundedRect(painter, box, 12, ComponentColors::tertiaryBackground.opacity(0.8).current());
        strokeRoundedRect(painter, box, 12, m_field->borderColor().current(), m_field->borderWidth());
    }

private:
    AuthTextField *m_field;
};

} // namespace

// ---------------------------------------------------------------------------
// AuthTabSelector

AuthTabSelector::AuthTabSelector(Clock &clock, QWidget *parent) : SegmentedChoice(parent), m_slide(new Transition(clock, this))
{
    // Without tracking, move events come only while a button is held, and the hover flags would
    // not follow the pointer.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The tabs' line with its padding, where the family's lines are taller.
    setTextFixedHeight(this, static_cast<int>(authTabsHeight), FontSpec{14, QFont::DemiBold, FontDesign::rounded}, 12);
    setAccessibleName(QStringLiteral("Sign In or Sign Up"));
    setFocusPolicy(Qt::TabFocus);
    connect(&Theme::instance(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// Sets the choice from code: the indicator jumps instead of sliding, and isSignUpChanged is not
// emitted, unlike in choose().
void AuthTabSelector::setIsSignUp(bool isSignUp)
{
    // A slide still running would overwrite the position set below on its next frame.
    m_slide->stop();
    const bool changed = isSignUp != m_isSignUp;
    m_isSignUp = isSignUp;
    m_indicatorPosition = isSignUp ? 1 : 0;
    update();
    if (changed)
        tellAssistiveTechnology();
}

QString AuthTabSelector::tabTitle(int tab)
{
    return tab == 1 ? QStringLiteral("Sign Up") : QStringLiteral("Sign In");
}

// Tab 0 is Sign In, tab 1 Sign Up; right-to-left layouts swap their columns. At a width of 240
// each tab is (240 - 8) / 2 = 116 wide, and the columns start at x = 4 and x = 120.
QRectF AuthTabSelector::tabRect(int tab) const
{
    const qreal tabWidth = (width() - 2 * authTabsPadding) / 2;
    const int column = layoutDirection() == Qt::RightToLeft ? 1 - tab : tab;
    return QRectF(authTabsPadding + column * tabWidth, authTabsPadding, tabWidth, height() - 2 * authTabsPadding);
}

QRectF AuthTabSelector::indicatorRect() const
{
    // Between the two tabs' places while it slides, whichever side leads.
    const QRectF signIn = tabRect(0);
    // The distance carries its sign, so the slide also works mirrored. At a width of 240, position
    // 0.5 moves the indicator by 58 from Sign In's place, to the right or, in right-to-left
    // layouts, to the left. Positions slightly above 1 or below 0 occur while the curve
    // overshoots.
    return signIn.translated(m_indicatorPosition * (tabRect(1).left() - signIn.left()), 0);
}

QSize AuthTabSelector::sizeHint() const
{
    return QSize(240, static_cast<int>(authTabsHeight));
}

void AuthTabSelector::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRoundedRect(painter, QRectF(rect()), 12, ComponentColors::subtleFill.current());

    const QRectF indicator = indicatorRect();
    // The indicator's soft shadow: black at 6 %, one point down.
    fillRoundedRect(painter, indicator.translated(0, 1).adjusted(-0.5, -0.5, 0.5, 0.5), 8, black(0.06));
    fillRoundedRect(painter, indicator, 8, ComponentColors::tertiaryBackground.current());

    for (int tab = 0; tab < 2; ++tab) {
        // Follows the choice, not the indicator, so the labels change at once while the indicator
        // is still sliding.
        const bool selected = (tab == 1) == m_isSignUp;
        painter.setFont(systemFont(14, selected ? QFont::DemiBold : QFont::Medium, FontDesign::rounded));
        painter.setPen((selected ? SystemColors::primary : SystemColors::secondary).current());
        drawTextLine(painter, tabRect(tab), Qt::AlignCenter, tabTitle(tab));
    }
}

void AuthTabSelector::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Stays -1 when the release lands in the padding around the tabs, and then nothing is chosen.
    // On the edge the tabs share, both rectangles contain the point and the later one, Sign Up,
    // wins.
    int tab = -1;
    for (int candidate = 0; candidate < 2; ++candidate) {
        if (tabRect(candidate).contains(event->position()))
            tab = candidate;
    }
    if (tab >= 0)
        choose(tab == 1);
}

void AuthTabSelector::keyPressEvent(QKeyEvent *event)
{
    // From the keyboard: the arrows pick a side, Space switches.
    switch (event->key()) {
    // The arrows go by what is seen: Left picks the tab drawn on the left, which is Sign In, or
    // Sign Up in right-to-left layouts.
    case Qt::Key_Left: choose(layoutDirection() == Qt::RightToLeft); break;
    case Qt::Key_Right: choose(layoutDirection() != Qt::RightToLeft); break;
    case Qt::Key_Space: choose(!m_isSignUp); break;
    default: SegmentedChoice::keyPressEvent(event); return;
    }
    event->accept();
}

// The path for the user's choices, from mouse and keyboard alike. The new value is stored before
// the signal goes out, so a listener that reads it back gets the new one.
void AuthTabSelector::choose(bool signUp)
{
    if (signUp == m_isSignUp)
        return; // the selected tab again: the same value, nothing moves
    m_isSignUp = signUp;
    // Starts from where the indicator is now, so a change of mind in the middle of a slide turns
    // back without a jump.
    const double from = m_indicatorPosition;
    const double to = m_isSignUp ? 1 : 0;
    // A quick spring-like settle of the indicator.
    m_slide->start(std::chrono::milliseconds(350), QEasingCurve::OutBack, [this, from, to](double progress) {
        m_indicatorPosition = lerp(from, to, progress);
        update();
    });
    update();
    tellAssistiveTechnology();
    Q_EMIT isSignUpChanged(m_isSignUp);
}

void AuthTabSelector::mouseMoveEvent(QMouseEvent *event)
{
    updateHover(event->position());
}

void AuthTabSelector::leaveEvent(QEvent *)
{
    // Once the pointer is outside, no more moves arrive to clear these.
    m_hoveringSignIn = false;
    m_hoveringSignUp = false;
}

void AuthTabSelector::updateHover(const QPointF &position)
{
    m_hoveringSignIn = tabRect(0).contains(position);
    m_hoveringSignUp = tabRect(1).contains(position);
}

// ---------------------------------------------------------------------------
// AuthTextField

AuthTextField::AuthTextField(QString icon, QString placeholder, bool isSecure, bool showToggle, QWidget *parent)
    : QWidget(parent), m_isSecure(isSecure), m_showToggle(showToggle)
{
    auto *column = vstack(6);
    setLayout(column);

    m_row = new AuthFieldFrame(this);
    auto *row = hstack(12, padding(16, 14));
    m_row->setLayout(row);
    m_icon = new SymbolView(std::move(icon), 16, ComponentColors::secondaryText, m_row);
    m_icon->setFrame(QSize(20, 20));
    row->addWidget(m_icon);

    m_entry = new QLineEdit(m_row);
    m_entry->setFrame(false);
    // The field row draws the background and border; the entry only its text.
    m_entry->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    m_entry->setPlaceholderText(placeholder);
    m_entry->setAccessibleName(placeholder);
    setScaledFont(m_entry, FontSpec{15, QFont::Normal, FontDesign::rounded});
    m_entry->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The entry takes the keyboard focus, not this widget, so its focus events are watched in
    // eventFilter().
    m_entry->installEventFilter(this);
    row->addWidget(m_entry, 1);
    // textEdited comes from the user's typing and not from setText(), so text set by code is not
    // reported back.
    connect(m_entry, &QLineEdit::textEdited, this, &AuthTextField::textEdited);

    auto *eye = new AuthEyeButton(m_row);
    // Kept as the base type, since the eye's class is local to this file; refresh() casts it back
    // and relies on this being an AuthEyeButton.
    m_eye = eye;
    row->addWidget(eye);
    // The signal is sent here, for a click; setPasswordVisible() called from code changes the
    // field without it.
    connect(eye, &QAbstractButton::clicked, this, [this] {
        setPasswordVisible(!m_passwordVisible);
        Q_EMIT passwordVisibleChanged(m_passwordVisible);
    });
    column->addWidget(m_row);

    m_error = new TextLabel({}, ThemeFonts::callout, ComponentColors::error.opacity(0.8), this);
    m_error->setContentsMargins(4, 0, 0, 0);
    column->addWidget(m_error);

    connect(&Theme::instance(), &Theme::appearanceChanged, this, &AuthTextField::refresh);
    // Brings the parts into their first state; needs all of them to exist, so it comes last.
    refresh();
}

QString AuthTextField::text() const
{
    return m_entry->text();
}

void AuthTextField::setText(const QString &text)
{
    // QLineEdit::setText() moves the cursor to the end and drops the selection and undo history,
    // even for equal text. Skipping it lets a caller hand back what was just typed without
    // disturbing the user.
    if (m_entry->text() != text)
        m_entry->setText(text);
}

void AuthTextField::setPasswordVisible(bool visible)
{
    if (m_passwordVisible == visible)
        return;
    m_passwordVisible = visible;
    refresh();
}

// No value means no error. An empty string is still an error: it turns the border red but shows no
// line beneath.
void AuthTextField::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    refresh();
}

QString AuthTextField::eyeSymbol() const
{
    return m_passwordVisible ? QStringLiteral("eye.slash.fill") : QStringLiteral("eye.fill");
}

DynamicColor AuthTextField::borderColor() const
{
    // An error outranks the focus, so a faulty field keeps its red border while it is being
    // edited; the icon follows the focus alone.
    if (m_errorMessage)
        return ComponentColors::error.opacity(0.6);
    if (m_focused)
        return ComponentColors::accent.opacity(0.5);
    return ComponentColors::divider;
}

DynamicColor AuthTextField::iconColor() const
{
    return m_focused ? ComponentColors::accent : ComponentColors::secondaryText;
}

bool AuthTextField::showsErrorLine() const
{
    return m_errorMessage && !m_errorMessage->isEmpty();
}

bool AuthTextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_entry && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        m_focused = event->type() == QEvent::FocusIn;
        refresh();
    }
    // The event is only observed; passing it to the base lets the entry handle its focus as usual.
    return QWidget::eventFilter(watched, event);
}

// Derives the whole look from the field's state: masking, colours, eye and error line. Code that
// changes the focus, visibility or error calls it afterwards. It may run repeatedly, as it sets
// values and adds nothing.
void AuthTextField::refresh()
{
    // Both forms edit the same text, so switching keeps it.
    m_entry->setEchoMode(isMasked() ? QLineEdit::Password : QLineEdit::Normal);
    QPalette palette = m_entry->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    // The palette holds plain colours resolved for the present appearance, which is why an
    // appearance change has to run this again.
    palette.setColor(QPalette::Text, ComponentColors::primaryText.current());
    palette.setColor(QPalette::PlaceholderText, ComponentColors::tertiaryText.current());
    m_entry->setPalette(palette);
    m_icon->setColor(iconColor());
    m_eye->setVisible(showsEyeButton());
    static_cast<AuthEyeButton *>(m_eye)->setSymbolName(eyeSymbol());
    m_error->setText(showsErrorLine() ? *m_errorMessage : QString());
    m_error->setVisible(showsErrorLine());
    // The frame reads the border from this field when it paints, so it must be told to repaint.
    m_row->update();
}

} // namespace tandro::ui

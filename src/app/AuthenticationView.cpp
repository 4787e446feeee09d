// How the sign-in screen is laid out and drawn, with its own submit button (gradient, spinner, hover).
#include "app/AuthenticationView.h"
#include "ui/common/Accessible.h"
#include "ui/common/ViewFocus.h"

#include "ui/models/AuthenticationViewModel.h"
#include "base/Text.h"
#include "ui/common/Animation.h"
#include "ui/common/AuthFormWidgets.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/SocialAuthButton.h"
#include "ui/common/Symbols.h"
#include "ui/common/TandroLogoView.h"
#include "ui/common/Theme.h"
#include "ui/common/Toolkit.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPointer>
#include <QHBoxLayout>
#include <QPainter>
#include <QRadialGradient>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace tandro {

using namespace ui;

namespace {

// The submit button: the accent gradient while the form is valid, the border
// colour otherwise; a spinner while a request runs.
class AuthSubmitButton final : public QAbstractButton {
public:
    AuthSubmitButton(AuthenticationViewModel &model, Clock &clock, QWidget *parent)
        : QAbstractButton(parent), m_model(model), m_clock(clock), m_spinner(new FrameTicker(clock, this))
    {
        setCursor(Qt::PointingHandCursor);
        setTextFixedHeight(this, 44, labelFont(), 10);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        repaintOnAppearanceChange(this);
    }

    // The text and its arrow, with 16 points on either side.
    QSize minimumSizeHint() const override
    {
        // The sum holds the gap (8), the arrow (12) and both margins (32), so at type scale 1 a
        // text 100 wide asks for 152. The gap and arrow sizes repeat those in paintEvent() and
        // have to change together with them.
        const qreal content = QFontMetricsF(labelFont().font()).horizontalAdvance(text()) + (8 + 12 + 2 * 16) * typeScale();
        return {static_cast<int>(std::ceil(content)), height()};
    }

    // Brings the label, the enabled state and the spinner in line with the view model. The button
    // has no text until the first call, which render() makes at the end of the view's constructor,
    // and render() repeats it on each change of the model.
    void sync()
    {
        setText(m_model.isSignUp() ? QStringLiteral("Create Account") : QStringLiteral("Sign In"));
        setAccessibleName(text());
        // A disabled button emits no clicked signal, so this line is what stops an invalid form or
        // a second request from being submitted by mouse. The Enter key handler in the view's
        // constructor checks the same two conditions for itself.
        setEnabled(m_model.isFormValid() && !m_model.isLoading());
        // The model can change several times while one request runs. The start time is taken only
        // when the ticker is not yet running, so a repeated sync() does not throw the spinner back
        // to its first position.
        if (m_model.isLoading() && !m_spinner->isRunning()) {
            m_spinnerStart = m_clock.monotonicMs();
            m_spinner->start([this](qint64) { update(); });
        } else if (!m_model.isLoading()) {
            m_spinner->stop();
        }
        update();
    }

protected:
    void enterEvent(QEnterEvent *event) override
    {
        // Hover is recorded only while the form is valid.
        if (m_model.isFormValid())
            m_hovering = true;
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        if (m_model.isFormValid())
            m_hovering = false;
        update();
        QAbstractButton::leaveEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool valid = m_model.isFormValid();
        QRectF box = QRectF(rect());
        if (m_hovering && valid) {
            // 1 % larger about the centre.
            const qreal grow = 0.005;
            box = box.adjusted(-box.width() * grow, -box.height() * grow, box.width() * grow, box.height() * grow)
                      .intersected(QRectF(rect()));
        }
        QPainterPath shape;
        shape.addRoundedRect(box, 10, 10);
        if (valid)
            painter.fillPath(shape, accentGradient(box, layoutDirection()));
        else
            painter.fillPath(shape, ThemeColors::border.current());
        const QColor ink = valid ? ThemeColors::textOnAccent.current() : ThemeColors::textSecondary.current();
        // What the text is drawn in, for the views' contrast checks.
        setProperty("textColor", ink);
        // The background is already filled at this point, so a running request replaces only the
        // text and arrow. The spinner's position comes from the time elapsed since loading began,
        // not from a count of frames, so late or dropped frames do not slow it down.
        if (m_model.isLoading()) {
            paintSpinner(painter, box.center(), 20 * 0.8, ThemeColors::textOnAccent.current(), m_clock.monotonicMs() - m_spinnerStart);
            return;
        }
        const QFont textFont = labelFont().font();
        const qreal textWidth = QFontMetricsF(textFont).horizontalAdvance(text());
        // The arrow and its gap grow with the text.
        const qreal gap = 8 * typeScale();
        const qreal arrow = 12 * typeScale();
        // Text, gap and arrow are centred as one block. At type scale 1, a text 100 wide gives a
        // total of 120; in a box 300 wide the block starts at 90 and the arrow at 90 + 100 + 8 =
        // 198.
        const qreal total = textWidth + gap + arrow;
        const qreal left = box.center().x() - total / 2;
        painter.setFont(textFont);
        painter.setPen(ink);
        drawTextLine(painter, QRectF(left, box.top(), textWidth + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
        paintSymbol(painter, QRectF(left + textWidth + gap, box.top(), arrow, box.height()), QStringLiteral("arrow.right"),
                    12, ink);
    }

private:
    static FontSpec labelFont() { return {14, QFont::DemiBold, FontDesign::rounded}; }

    // The model and the clock are held by reference and read while painting, so both have to
    // outlive the button.
    AuthenticationViewModel &m_model;
    Clock &m_clock;
    FrameTicker *m_spinner;
    // Monotonic time in milliseconds at which the current loading phase began; it means something
    // only while the spinner runs.
    qint64 m_spinnerStart = 0;
    bool m_hovering = false;
};

// A plain text button of the footer.
class AuthLinkButton final : public QAbstractButton {
public:
    AuthLinkButton(const QString &title, QWidget *parent) : QAbstractButton(parent)
    {
        setText(title);
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        // Needs the text set above, since the size is measured from it.
        fit();
        // Measured again when the application font changes.
        connect(&Theme::instance(), &Theme::typeScaleChanged, this, &AuthLinkButton::fit);
    }

    // Fixes the button to the size of its text, with 2 units of spare width. The font here has to
    // stay the same as the one in paintEvent(), or the title would no longer match the room
    // measured for it.
    void fit()
    {
        const QFontMetrics metrics(systemFont(11, QFont::Normal, FontDesign::rounded));
        setFixedSize(metrics.horizontalAdvance(text()) + 2, metrics.height());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(systemFont(11, QFont::Normal, FontDesign::rounded));
        // The accent as text: darker on the light background, so that it reads.
        const QColor ink = ThemeColors::accentText.current();
        // What the text is drawn in, for the views' contrast checks.
        setProperty("textColor", ink);
        painter.setPen(ink);
        drawTextLine(painter, rect(), Qt::AlignCenter, text());
    }
};

// A 1-point line of the "or" divider.
QWidget *authDividerLine(QWidget *parent)
{
    auto *line = new RoundedPanel(ThemeColors::controlBackground, 0, parent);
    line->setFixedHeight(1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return line;
}

// The logo with its soft accent glow behind it.
class AuthHeaderLogo final : public QWidget {
public:
    explicit AuthHeaderLogo(QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(100);
        auto *layout = vstack();
        setLayout(layout);
        // The equal stretches above and below keep the logo in the vertical middle, which is where
        // paintEvent() centres the glow.
        layout->addStretch();
        auto *logo = new TandroLogoView(6, 6, this);
        layout->addWidget(logo, 0, Qt::AlignCenter);
        layout->addStretch();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        // A 100-point accent circle at 10 %, blurred: a glow that fades out within the header.
        QRadialGradient glow(centre, 50);
        // One colour object serves both stops, because each stop stores its own copy. The accent
        // has 10 % opacity at the centre, 4 % at 30 points (0.6 of the radius) and none at 50
        // points, which is half the fixed height, so the circle just fits.
        QColor accent = ThemeColors::accent.current();
        accent.setAlphaF(0.1f);
        glow.setColorAt(0, accent);
        accent.setAlphaF(0.04f);
        glow.setColorAt(0.6, accent);
        glow.setColorAt(1, Qt::transparent);
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(centre, 50, 50);
    }
};

} // namespace

// Builds all widgets once for both modes, connects them, and then lets render() fill in the texts
// and hide what the current mode does not use. The view model and the clock are kept by reference
// and have to outlive the view.
AuthenticationView::AuthenticationView(AuthenticationViewModel &viewModel, QString siteAddress, PageOpener openPage,
                                       Clock &clock, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_siteAddress(std::move(siteAddress)), m_openPage(std::move(openPage)),
      m_clock(clock)
{
    setObjectName(QStringLiteral("AuthenticationView"));
    // Never narrower than the form with its margins: a narrower window scrolls it.
    setMinimumWidth(scaledLength(minimumWidth));
    auto *outer = vstack();
    setLayout(outer);
    auto *scroll = new QScrollArea(this);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the form's controls
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto *content = new QWidget;
    // The scroll area takes ownership of the widget here and also turns its autoFillBackground on,
    // so the call that turns it off has to come after this one.
    scroll->setWidget(content);
    // The screen paints its own background under the scrolled content.
    content->setAutoFillBackground(false);
    auto *page = vstack();
    content->setLayout(page);
    page->addSpacing(20);
    // This stretch and its equal below the form share the spare height, which centres the form in
    // the room above the footer. When the window is too low for the content, both shrink to
    // nothing and the page scrolls.
    page->addStretch(1);

    auto *column = new QWidget(content);
    // The form's width grows with the type, so its texts keep their room.
    column->setMaximumWidth(scaledLength(maxContentWidth));
    // Both limits are computed again from their unscaled constants, so repeated changes of the
    // type scale do not add up. The column is the connection's context object, which ends the
    // connection when the column is destroyed.
    connect(&Theme::instance(), &Theme::typeScaleChanged, column, [this, column] {
        setMinimumWidth(scaledLength(minimumWidth));
        column->setMaximumWidth(scaledLength(maxContentWidth));
    });
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *rows = vstack();
    column->setLayout(rows);
    auto *centred = hstack(0, padding(16, 0));
    centred->addStretch();
    // The side stretches have factor 0, so the column takes the width first, up to its maximum;
    // only what is left beyond that goes to the two sides and centres it.
    centred->addWidget(column, 100);
    centred->addStretch();
    page->addLayout(centred);

    // Header.
    auto *header = vstack(20);
    header->addWidget(new AuthHeaderLogo(column));
    auto *titles = vstack(6);
    // The title and subtitle are created empty because their wording depends on the mode; render()
    // sets it.
    m_title = new TextLabel({}, FontSpec{22, QFont::DemiBold, FontDesign::rounded}, ThemeColors::textPrimary, column);
    setAccessibleRole(m_title, QAccessible::Heading);
    m_title->setAlignment(Qt::AlignHCenter);
    m_subtitle = new TextLabel({}, FontSpec{14, QFont::Normal, FontDesign::rounded}, ThemeColors::textSecondary, column);
    m_subtitle->setAlignment(Qt::AlignHCenter);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    header->addLayout(titles);
    rows->addLayout(header);
    rows->addSpacing(40);

    // Why the start could not check the stored session, and a way to try now.
    m_sessionBox = new QWidget(column);
    auto *sessionRows = vstack(8);
    m_sessionBox->setLayout(sessionRows);
    m_sessionNotice =
        new TextLabel({}, FontSpec{13, QFont::Normal, FontDesign::rounded}, ThemeColors::textPrimary, m_sessionBox);
    m_sessionNotice->setWordWrap(true);
    m_sessionNotice->setAlignment(Qt::AlignHCenter);
    sessionRows->addWidget(m_sessionNotice);
    m_tryAgain = new AuthLinkButton(QStringLiteral("Try Again"), m_sessionBox);
    sessionRows->addWidget(m_tryAgain, 0, Qt::AlignHCenter);
    // The notice and its button sit in one box so that they show and hide together. The spacers
    // above and below belong to the outer layout and keep their room while the box is hidden.
    m_sessionBox->hide();
    rows->addWidget(m_sessionBox);
    rows->addSpacing(24);

    m_tabs = new AuthTabSelector(clock, column);
    rows->addWidget(m_tabs);
    rows->addSpacing(32);

    auto *form = vstack(20);
    m_googleButton = new SocialAuthButton(SocialAuthProvider::google, clock, column);
    form->addWidget(m_googleButton);
    auto *divider = hstack(16);
    // Both lines have stretch 1 and the word between them has a fixed width, so the lines come out
    // equally long and the word stays in the middle.
    divider->addWidget(authDividerLine(column), 1, Qt::AlignVCenter);
    auto *orLabel = new TextLabel(QStringLiteral("or"), FontSpec{12, QFont::Medium, FontDesign::rounded},
                                  ThemeColors::textTertiary, column);
    // One line at every font: the rules beside it give way, never the word.
    orLabel->setWordWrap(false);
    orLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    divider->addWidget(orLabel);
    divider->addWidget(authDividerLine(column), 1, Qt::AlignVCenter);
    form->addLayout(divider);

    auto *fields = vstack(12);
    // All four fields exist in both modes. When signing in, render() hides the name and the
    // confirmation, and the layout closes the gaps they leave.
    m_nameField = new AuthTextField(QStringLiteral("person"), QStringLiteral("Full Name"), false, false, column);
    m_emailField = new AuthTextField(QStringLiteral("envelope"), QStringLiteral("Email"), false, false, column);
    m_passwordField = new AuthTextField(QStringLiteral("lock"), QStringLiteral("Password"), true, true, column);
    m_confirmField =
        new AuthTextField(QStringLiteral("lock.rotation"), QStringLiteral("Confirm Password"), true, true, column);
    for (AuthTextField *field : {m_nameField, m_emailField, m_passwordField, m_confirmField})
        fields->addWidget(field);
    form->addLayout(fields);

    auto *submit = new AuthSubmitButton(viewModel, clock, column);
    // The button's class is local to this source file, so the member has a more general type and
    // render() casts it back. That cast is unchecked: m_submit must never point to another kind of
    // button.
    m_submit = submit;
    form->addWidget(submit);
    m_keyringNote =
        new TextLabel({}, FontSpec{12, QFont::Normal, FontDesign::rounded}, ThemeColors::textSecondary, column);
    m_keyringNote->setWordWrap(true);
    m_keyringNote->setAlignment(Qt::AlignHCenter);
    m_keyringNote->hide();
    form->addWidget(m_keyringNote);
    rows->addLayout(form);

    page->addSpacing(24);
    page->addStretch(1);

    // Footer.
    auto *footer = vstack(6);
    auto *agree = new TextLabel(QStringLiteral("By continuing, you agree to our"),
                                FontSpec{11, QFont::Normal, FontDesign::rounded}, ThemeColors::textTertiary, content);
    agree->setAlignment(Qt::AlignHCenter);
    footer->addWidget(agree);
    auto *links = hstack(4);
    links->addStretch();
    m_terms = new AuthLinkButton(QStringLiteral("Terms of Service"), content);
    m_privacy = new AuthLinkButton(QStringLiteral("Privacy Policy"), content);
    links->addWidget(m_terms);
    links->addWidget(new TextLabel(QStringLiteral("and"), FontSpec{11, QFont::Normal, FontDesign::rounded},
                                   ThemeColors::textTertiary, content));
    links->addWidget(m_privacy);
    links->addStretch();
    footer->addLayout(links);
    page->addLayout(footer);
    page->addSpacing(20);

    // Edits go to the view model; its changes come back through render().
    connect(m_tabs, &AuthTabSelector::isSignUpChanged, this, [this](bool value) { m_viewModel.setIsSignUp(value); });
    connect(m_nameField, &AuthTextField::textEdited, this, [this](const QString &t) { m_viewModel.setName(t); });
    connect(m_emailField, &AuthTextField::textEdited, this, [this](const QString &t) { m_viewModel.setEmail(t); });
    connect(m_passwordField, &AuthTextField::textEdited, this, [this](const QString &t) { m_viewModel.setPassword(t); });
    connect(m_confirmField, &AuthTextField::textEdited, this,
            [this](const QString &t) { m_viewModel.setConfirmPassword(t); });
    connect(m_passwordField, &AuthTextField::passwordVisibleChanged, this,
            [this](bool visible) { m_viewModel.setShowPassword(visible); });
    connect(m_confirmField, &AuthTextField::passwordVisibleChanged, this,
            [this](bool visible) { m_viewModel.setShowConfirmPassword(visible); });
    // No check is needed here, because sync() disables the button while the form is invalid or a
    // request runs.
    connect(m_submit, &QAbstractButton::clicked, this, [this] { m_viewModel.submit(); });
    // Enter in any field submits the form, as the button would.
    for (AuthTextField *field : {m_nameField, m_emailField, m_passwordField, m_confirmField})
        connect(field->entry(), &QLineEdit::returnPressed, this, [this] {
            // The key press comes from the text field and does not pass through the button, so the
            // button's disabled state would not stop it. Pressing Enter again during a running
            // request therefore does nothing.
            if (m_viewModel.isFormValid() && !m_viewModel.isLoading())
                m_viewModel.submit();
        });
    connect(m_googleButton, &QAbstractButton::clicked, this, [this] {
        // The spinner shows for 1.5 s from the click, whatever the sign-in does.
        m_googleButton->setLoading(true);
        m_viewModel.signInWithGoogle();
        // The view may be gone before the timer fires, for instance when the sign-in succeeds
        // quickly. The callback therefore captures a guarded pointer, which turns null with the
        // button, and not the view itself.
        QPointer<SocialAuthButton> button(m_googleButton);
        m_clock.callAfter(googleSpinnerTime, [button] {
            if (button)
                button->setLoading(false);
        });
    });
    // The view only passes the click on as a signal; checking the session again is up to whoever
    // is connected to it.
    connect(m_tryAgain, &QAbstractButton::clicked, this, &AuthenticationView::tryAgainRequested);
    connect(m_terms, &QAbstractButton::clicked, this, [this] {
        // The address is checked at the click. If it gives no usable web page, the click has no
        // effect.
        if (const std::optional<QUrl> terms = sitePage(m_siteAddress, QStringLiteral("/terms")))
            m_openPage(*terms);
    });
    connect(m_privacy, &QAbstractButton::clicked, this, [this] {
        if (const std::optional<QUrl> privacy = sitePage(m_siteAddress, QStringLiteral("/privacy")))
            m_openPage(*privacy);
    });
    connect(&m_viewModel, &AuthenticationViewModel::changed, this, &AuthenticationView::render);
    // The painting code asks the theme for its colours each time, so a repaint is enough to show a
    // new appearance. The overload without arguments has to be named because update() has several.
    connect(&Theme::instance(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));

    // The remembered mode has to be set before the first render(). Otherwise a view model that
    // already differs from it would look like a change of mode, and modeChanged() would empty
    // fields that were filled beforehand.
    m_lastMode = m_viewModel.isSignUp();
    render();
    // Typing starts in the form's first field (the name when signing up).
    focusFirstControlWhenShown(this, [this]() -> QWidget * {
        // isVisibleTo() tells whether the field would show once the view does, so the choice is
        // right even before the view is on screen. isVisible() would still be false then and would
        // always pick the email field.
        return (m_nameField->isVisibleTo(this) ? m_nameField : m_emailField)->entry();
    });
}

AuthenticationView::~AuthenticationView() = default;

void AuthenticationView::setKeyringNote(const QString &text)
{
    // An empty text hides the note. The accessible name is set along with the text so that a
    // screen reader does not announce an earlier note.
    m_keyringNote->setText(text);
    m_keyringNote->setAccessibleName(text);
    m_keyringNote->setVisible(!text.isEmpty());
}

QString AuthenticationView::keyringNote() const
{
    return m_keyringNote->text();
}

// An empty text hides the whole box, including the Try Again button, so a retry is offered only
// together with its reason.
void AuthenticationView::setSessionNotice(const QString &text)
{
    m_sessionNotice->setText(text);
    m_sessionNotice->setAccessibleName(text);
    m_sessionBox->setVisible(!text.isEmpty());
}

QString AuthenticationView::sessionNotice() const
{
    return m_sessionNotice->text();
}

std::optional<QString> AuthenticationView::nameMessage(const AuthenticationViewModel &model)
{
    // An empty name gives no message, so a fresh form shows no errors. Graphemes are counted, not
    // code units: a single emoji made of several code units is still one character and too short,
    // while "Al" passes.
    if (model.isSignUp() && !model.name().isEmpty() && text::graphemeCount(model.name()) < 2)
        return QStringLiteral("Name must be at least 2 characters");
    return std::nullopt;
}

// Unlike the other checks this one applies in both modes. These functions only choose the text
// under a field; whether the form may be sent is decided by the model's isFormValid().
std::optional<QString> AuthenticationView::emailMessage(const AuthenticationViewModel &model)
{
    if (!model.email().isEmpty() && !AuthenticationViewModel::isValidEmail(model.email()))
        return QStringLiteral("Please enter a valid email");
    return std::nullopt;
}

std::optional<QString> AuthenticationView::passwordMessage(const AuthenticationViewModel &model)
{
    // The length is checked only when signing up: five characters bring the message and six clear
    // it, while at sign-in a short password gets no message here.
    if (model.isSignUp() && !model.password().isEmpty() && text::graphemeCount(model.password()) < 6)
        return QStringLiteral("Password must be at least 6 characters");
    return std::nullopt;
}

std::optional<QString> AuthenticationView::confirmationMessage(const AuthenticationViewModel &model)
{
    // The comparison is exact and runs at each render(), so the message already shows while the
    // confirmation is half typed. It also comes back if the password is edited after the two
    // matched.
    if (model.isSignUp() && !model.confirmPassword().isEmpty() && model.confirmPassword() != model.password())
        return QStringLiteral("Passwords do not match");
    return std::nullopt;
}

// Joins the site's address and a path that has to begin with a slash, or returns nothing if the
// result is not a full web address.
std::optional<QUrl> AuthenticationView::sitePage(const QString &siteAddress, const QString &path)
{
    QString base = siteAddress.trimmed();
    // An address that ends in two slashes loses both, so the path's own slash is the only one at
    // the joint.
    while (base.endsWith(u'/'))
        base.chop(1);
    const QUrl url(base + path, QUrl::StrictMode);
    // An empty address would leave just the path, which parses as a valid relative URL; the host
    // check rejects it. The scheme check keeps other kinds of link, such as local files, from
    // reaching the page opener.
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return std::nullopt;
    return url;
}

QString AuthenticationView::titleText() const
{
    return m_title->text();
}

void AuthenticationView::modeChanged()
{
    // A change of mode starts from an empty form.
    m_viewModel.setName(QString());
    // Each setter can announce a change and so run render() while the later fields still hold
    // their old text. The outer render() that called this function finishes with all four empty.
    m_viewModel.setEmail(QString());
    m_viewModel.setPassword(QString());
    m_viewModel.setConfirmPassword(QString());
}

// Copies the whole state of the view model into the widgets. It keeps no record of what changed,
// so it can run at any time and any number of times; only the mode is compared with the previous
// call.
void AuthenticationView::render()
{
    if (m_viewModel.isSignUp() != m_lastMode) {
        // The new mode is stored before the fields are cleared. Clearing them leads back into
        // render(), and a nested call that still saw the old mode would start clearing again.
        m_lastMode = m_viewModel.isSignUp();
        modeChanged(); // re-enters render() through the view model's changes
    }
    const bool signUp = m_viewModel.isSignUp();
    m_title->setText(signUp ? QStringLiteral("Create your account") : QStringLiteral("Welcome back"));
    m_subtitle->setText(signUp ? QStringLiteral("Start building with AI") : QStringLiteral("Sign in to continue"));
    // The tabs report their changes to the view model, so they are set only when they differ, as
    // after a change of mode that did not come from them.
    if (m_tabs->isSignUp() != signUp)
        m_tabs->setIsSignUp(signUp);
    m_nameField->setVisible(signUp);
    m_confirmField->setVisible(signUp);
    m_nameField->setText(m_viewModel.name());
    m_emailField->setText(m_viewModel.email());
    m_passwordField->setText(m_viewModel.password());
    m_confirmField->setText(m_viewModel.confirmPassword());
    m_passwordField->setPasswordVisible(m_viewModel.showPassword());
    m_confirmField->setPasswordVisible(m_viewModel.showConfirmPassword());
    // The messages are worked out from the model, not from the widgets, so they always belong to
    // the texts set just above.
    m_nameField->setErrorMessage(nameMessage(m_viewModel));
    m_emailField->setErrorMessage(emailMessage(m_viewModel));
    m_passwordField->setErrorMessage(passwordMessage(m_viewModel));
    m_confirmField->setErrorMessage(confirmationMessage(m_viewModel));
    static_cast<AuthSubmitButton *>(m_submit)->sync();
    if (m_viewModel.showErrorAlert() && !m_alert)
        presentAlert();
}

// Called by render() only while no alert is open, since m_alert stays set until the dialog
// finishes. Further changes of the model in that time do not stack a second alert on the first.
void AuthenticationView::presentAlert()
{
    m_alert = new AlertSheet(AlertSheet::Icon::none, QStringLiteral("Notice"), m_viewModel.errorMessage(), this);
    m_alert->addButton(QStringLiteral("OK"), AlertSheet::Role::cancel);
    // The finished signal comes however the dialog is closed, by the button or by Escape. Both
    // steps are needed: with m_alert null and the model's flag still raised, the next render()
    // would open the same alert again.
    connect(m_alert, &QDialog::finished, this, [this] {
        m_alert = nullptr;
        m_viewModel.setShowErrorAlert(false);
    });
    // open() returns at once, unlike exec(), so render() is not held up while the alert is on
    // screen.
    m_alert->open();
}

void AuthenticationView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opaque background has to go down first, as the glow is mostly transparent and is blended
    // over it.
    painter.fillRect(rect(), ThemeColors::background.current());
    // A soft accent glow from the top edge.
    const QPointF top(width() / 2.0, 0);
    // The centre lies on the top edge, so only the lower half of the circle shows. The accent
    // fades from 8 % opacity at the centre to about 4 % at 200 units and to nothing at 400; beyond
    // that the last, transparent stop continues, so filling the whole rectangle adds no colour
    // there.
    QRadialGradient glow(top, 400);
    QColor accent = ThemeColors::accent.current();
    accent.setAlphaF(0.08f);
    glow.setColorAt(0, accent);
    glow.setColorAt(1, Qt::transparent);
    painter.fillRect(rect(), glow);
}

} // namespace tandro

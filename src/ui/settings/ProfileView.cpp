// How the profile page builds the avatar, account details, credits, support rows and the sign-out.
#include "ui/settings/ProfileView.h"

#include "base/Async.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemedFileDialog.h"
#include "ui/common/Toolkit.h"
#include "ui/models/AccountEmailViewModel.h"
#include "ui/settings/SettingsWidgets.h"

#include <QDialog>
#include <QFileDialog>
#include <QGraphicsDropShadowEffect>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedLayout>
#include <QToolButton>

namespace tandro::ui {

namespace {

// Shows an account as one of three stacked pages, for loading, error and content, driven by a view
// model. The model's changed signal runs refresh, which copies its state into the widgets, while
// clicks go the other way as calls on the model. The photo dialog and the sign-out alert use the
// same loop: a click sets a flag, refresh opens the window, and finishing it clears the flag. The
// pages have to be built before the first refresh, and a show event made by the application starts
// a load.
FontSpec profileFont(qreal size, QFont::Weight weight = QFont::Normal)
{
    return FontSpec{size, weight, FontDesign::rounded};
}

FontSpec profileStyle(TextStyle style, QFont::Weight weight = QFont::Normal)
{
    return textStyle(style, weight, FontDesign::rounded);
}

// Overwrites the margins of the layout it is given and hands that layout to the card, so callers
// state their inset here and not on the layout.
RoundedPanel *profileCard(int inset, QBoxLayout *content)
{
    auto *card = new RoundedPanel(SettingsColors::secondaryBackground, 12);
    card->setStroke(SettingsColors::border, 1);
    content->setContentsMargins(padding(inset));
    card->setLayout(content);
    return card;
}

// The system indigo (dark, light).
constexpr DynamicColor profileIndigo{rgb(0x5E5CE6), rgb(0x5856D6)};

QIcon profileMenuIcon(const QString &symbol, DynamicColor color)
{
    QPixmap pixmap(QSize(32, 32));
    // 32 device pixels at a ratio of 2 make an icon of 16 by 16 units, which is why the symbol is
    // painted into a 16 by 16 rectangle.
    pixmap.setDevicePixelRatio(2);
    // A new QPixmap has undefined contents, so it is cleared before anything is painted on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintSymbol(painter, QRectF(0, 0, 16, 16), symbol, 13, color.current());
    return QIcon(pixmap);
}

// Resumes into the sheet only while it exists; the view model's own
// operation drops what it finishes after the page is gone.
QCoro::Task<void> profileSignOutThenDismiss(QPointer<AccountEmailViewModel> viewModel, QPointer<QDialog> sheet)
{
    // If the model is already gone there is nothing to sign out with, and only the sheet is
    // closed.
    if (viewModel) {
        // The task is held in a local variable, so it lives in this coroutine's frame while it is
        // awaited.
        QCoro::Task<void> signingOut = viewModel->signOut();
        co_await std::move(signingOut);
    }
    if (sheet)
        sheet->reject();
}

} // namespace

const QString ProfileView::supportEmailAddress = QStringLiteral("support@tandro.app");
const QUrl ProfileView::communityInviteURL(QStringLiteral("https://discord.gg/tandro"));

ProfileAvatarView::ProfileAvatarView(QWidget *parent) : QWidget(parent)
{
    setScaledFixedSize(this, {72, 72});
    // The gradient and text colours are resolved inside paintEvent, so a change of appearance
    // shows only after a repaint.
    repaintOnAppearanceChange(this);
}

void ProfileAvatarView::setPhoto(const std::optional<QByteArray> &bytes)
{
    // refresh passes the photo on every model change, so equal bytes return early and are not
    // decoded again.
    if (bytes == m_bytes)
        return;
    m_bytes = bytes;
    // Bytes that cannot be decoded give a null image, the same as no photo, and paintEvent then
    // draws the initials.
    m_photo = bytes ? QImage::fromData(*bytes) : QImage();
    update();
}

void ProfileAvatarView::setInitials(const QString &initials)
{
    m_initials = initials;
    update();
}

void ProfileAvatarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The frame grows with the type; the circle and initials with it.
    const QRectF circle(rect());
    QPainterPath clip;
    clip.addEllipse(circle);
    if (!m_photo.isNull()) {
        painter.setClipPath(clip);
        // Scales the photo until it covers the circle and centres it, leaving the overhang to the
        // clip. A 400 by 200 photo in a 72 by 72 circle becomes 144 by 72 and starts at x = 36 -
        // 72 = -36, so 36 units are cut off on the left and on the right.
        const QSizeF scaled = QSizeF(m_photo.size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(circle.center().x() - scaled.width() / 2, circle.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        painter.drawImage(target, m_photo);
        return;
    }
    QLinearGradient gradient(circle.topLeft(), circle.bottomRight());
    gradient.setColorAt(0, SettingsColors::accent.current());
    gradient.setColorAt(1, SettingsColors::accent.opacity(0.7).current());
    painter.fillPath(clip, gradient);
    painter.setPen(SettingsColors::textOnAccent.current());
    painter.setFont(profileFont(28, QFont::Bold).font());
    drawTextLine(painter, circle, Qt::AlignCenter, m_initials);
}

ProfileView::ProfileView(AccountEmailViewModel *viewModel, SettingsServices services, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_services(std::move(services))
{
    // The page becomes the model's owner and Qt deletes the model with it. The pointer must not be
    // null, as it is used here without a test.
    m_viewModel->setParent(this);
    auto *stack = new QStackedLayout;
    m_loading = buildLoading();
    m_error = buildError();
    m_content = buildContent();
    // refresh and display identify the pages by pointer and not by index, so the order of adding
    // them carries no meaning for them.
    stack->addWidget(m_loading);
    stack->addWidget(m_error);
    stack->addWidget(m_content);
    setLayout(stack);
    connect(m_viewModel, &AccountEmailViewModel::changed, this, &ProfileView::refresh);
    // The connection reports only later changes, so the state the model already has is shown by
    // this direct call.
    refresh();
}

QWidget *ProfileView::buildLoading()
{
    auto *page = new QWidget;
    auto *column = vstack(12);
    column->addStretch();
    // The clock is dereferenced without a test here and in buildSignOut, so the services passed in
    // must hold one.
    auto *spinner = new SettingsSpinner(*m_services.clock, SettingsColors::secondaryText);
    setScaledFixedSize(spinner, {28, 28});
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    auto *label = new TextLabel(QStringLiteral("Loading profile..."), profileStyle(TextStyle::body),
                                SettingsColors::secondaryText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    column->addWidget(label);
    column->addStretch();
    page->setLayout(column);
    return page;
}

QWidget *ProfileView::buildError()
{
    auto *page = new QWidget;
    auto *column = vstack(16);
    column->addStretch();
    auto *title = new TextLabel(QStringLiteral("Error"), profileStyle(TextStyle::headline, QFont::DemiBold),
                                SettingsColors::primaryText);
    title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    column->addWidget(title);
    // Empty until refresh copies the model's error message into it.
    m_errorMessage = new TextLabel({}, profileStyle(TextStyle::body), SettingsColors::secondaryText);
    m_errorMessage->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    column->addWidget(m_errorMessage);
    auto *retry = new QPushButton(QStringLiteral("Retry"));
    connect(retry, &QPushButton::clicked, this, [this] {
        // A click handler cannot wait for the task, so spawn runs it, and the page follows through
        // the model's changed signal.
        spawn(m_viewModel->loadUserInfo(), QStringLiteral("profile retry"));
    });
    m_retry = retry;
    column->addWidget(retry, 0, Qt::AlignHCenter);
    column->addStretch();
    page->setLayout(column);
    return page;
}

QWidget *ProfileView::buildContent()
{
    auto *page = new QWidget;
    auto *column = vstack(24);
    column->addWidget(buildHeaderCard());
    column->addWidget(buildCreditsCard());
    column->addWidget(buildSupportCard());
    column->addWidget(buildSignOut());
    column->addStretch();
    page->setLayout(column);
    return page;
}

QWidget *ProfileView::buildHeaderCard()
{
    auto *row = hstack(16);
    // The avatar and the photo button are placed in this box by hand, without a layout. The button
    // is created second and so lies on top of the avatar.
    auto *avatarBox = new QWidget;
    setScaledFixedSize(avatarBox, {72, 72});
    m_avatar = new ProfileAvatarView(avatarBox);
    m_photoButton = new QToolButton(avatarBox);
    m_photoButton->setAccessibleName(QStringLiteral("Profile photo"));
    m_photoButton->setAutoRaise(true);
    m_photoButton->setPopupMode(QToolButton::InstantPopup);
    setScaledFixedSize(m_photoButton, {24, 24});
    // Qt marks a tool button that has a menu with an arrow; the style sheet removes it along with
    // the frame, which leaves only the badge to be seen.
    m_photoButton->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"
                                                "QToolButton::menu-indicator { image: none; width: 0; }"));
    auto *badge = new RoundedPanel(SettingsColors::secondaryBackground, 12, m_photoButton);
    badge->setStroke(SettingsColors::border, 1);
    setScaledFixedSize(badge, {24, 24});
    // The badge covers the whole button, so mouse events are let through to the button beneath it.
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *badgeLayout = hstack();
    badgeLayout->addWidget(new SymbolView(QStringLiteral("camera.fill"), 9, SettingsColors::secondaryText), 0,
                           Qt::AlignCenter);
    badge->setLayout(badgeLayout);
    auto *shadow = new QGraphicsDropShadowEffect(badge);
    // An alpha of 31 out of 255 is black at about 12 percent.
    shadow->setColor(QColor(0, 0, 0, 31));
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 1);
    badge->setGraphicsEffect(shadow);
    // At the avatar's bottom right corner, whatever size the type gives both.
    const auto placeBadge = [avatarBox, button = m_photoButton] {
        // At the unscaled sizes this gives 72 - 24 - 1 = 47 on both axes, one unit in from the
        // corner.
        button->move(avatarBox->width() - button->width() - 1, avatarBox->height() - button->height() - 1);
    };
    // No layout moves the button, so it is placed once now and again after each change of type
    // scale. With the button as the context object, the connection ends when the button is
    // deleted.
    placeBadge();
    connect(&Theme::instance(), &Theme::typeScaleChanged, m_photoButton, placeBadge);
    m_photoMenu = new QMenu(m_photoButton);
    QAction *choose = m_photoMenu->addAction(profileMenuIcon(QStringLiteral("photo"), SettingsColors::primaryText),
                                             QStringLiteral("Choose Photo"));
    // Only sets a flag on the model; refresh opens the dialog when it finds the flag set.
    connect(choose, &QAction::triggered, this, [this] { m_viewModel->setShowPhotoPicker(true); });
    // Kept as a member so that refresh can hide the entry while there is no photo to remove.
    m_removePhoto = m_photoMenu->addAction(profileMenuIcon(QStringLiteral("trash"), SettingsColors::error),
                                           QStringLiteral("Remove Photo"));
    connect(m_removePhoto, &QAction::triggered, this, [this] { m_viewModel->removeProfilePhoto(); });
    m_photoButton->setMenu(m_photoMenu);
    row->addWidget(avatarBox);

    auto *lines = vstack(6);
    m_name = new TextLabel({}, profileFont(20, QFont::Bold), SettingsColors::primaryText);
    m_name->setMaxLines(1);
    lines->addWidget(m_name);
    auto *emailRow = hstack(6);
    m_email = new TextLabel({}, profileStyle(TextStyle::subheadline), SettingsColors::secondaryText);
    m_email->setMaxLines(1);
    emailRow->addWidget(m_email);
    m_verified = new SymbolView(QStringLiteral("checkmark.seal.fill"), 12, SettingsColors::success);
    emailRow->addWidget(m_verified);
    // The stretch takes up the spare width, so the seal stays beside the address and is not pushed
    // to the far edge.
    emailRow->addStretch();
    lines->addLayout(emailRow);
    row->addLayout(lines, 1);
    return profileCard(20, row);
}

QWidget *ProfileView::buildCreditsCard()
{
    auto *row = hstack(14);
    row->addWidget(new SettingsIconTile(QStringLiteral("sparkles"), SettingsColors::accent, 36, 15));
    auto *lines = vstack(2);
    // Both lines start empty and get their text from refresh.
    m_credits = new TextLabel({}, profileStyle(TextStyle::callout, QFont::DemiBold), SettingsColors::primaryText);
    m_reset = new TextLabel({}, profileStyle(TextStyle::caption), SettingsColors::tertiaryText);
    lines->addWidget(m_credits);
    lines->addWidget(m_reset);
    row->addLayout(lines, 1);
    return profileCard(16, row);
}

QWidget *ProfileView::buildSupportCard()
{
    struct SupportRow {
        DynamicColor color;
        QString symbol;
        QString title;
        QString subtitle;
        QUrl target;
    };
    const SupportRow rows[] = {
        {SettingsColors::accent, QStringLiteral("envelope.fill"), QStringLiteral("Email Support"),
         supportEmailAddress, QUrl(QStringLiteral("mailto:") + supportEmailAddress)},
        {profileIndigo, QStringLiteral("bubble.left.and.bubble.right.fill"),
         QStringLiteral("Discord Community"), QStringLiteral("Join our community"), communityInviteURL},
    };
    auto *column = vstack(0);
    bool first = true;
    for (const SupportRow &info : rows) {
        // A divider goes in ahead of each row but the first, so rules stand between rows and not
        // above or below the list.
        if (!first) {
            auto *divider = vstack(0, QMargins(0, 10, 0, 10));
            divider->addWidget(settingsRule(SettingsColors::border, 50));
            column->addLayout(divider);
        }
        first = false;
        auto *button = new SettingsContentButton;
        button->setAccessibleName(info.title);
        button->setCursor(Qt::PointingHandCursor);
        auto *line = hstack(14);
        line->addWidget(new SettingsIconTile(info.symbol, info.color, 36, 15));
        auto *texts = vstack(2);
        texts->addWidget(new TextLabel(info.title, profileStyle(TextStyle::callout, QFont::DemiBold),
                                       SettingsColors::primaryText));
        texts->addWidget(new TextLabel(info.subtitle, profileStyle(TextStyle::caption), SettingsColors::tertiaryText));
        line->addLayout(texts, 1);
        auto *arrow = new SymbolView(QStringLiteral("arrow.up.right"), 12, SettingsColors::tertiaryText);
        line->addWidget(arrow);
        button->setLayout(line);
        // The handler keeps its own copy of the address, because the rows array ends with this
        // function.
        const QUrl target = info.target;
        connect(button, &QAbstractButton::clicked, this, [this, target] {
            if (m_services.openURL)
                m_services.openURL(target);
        });
        column->addWidget(button);
        // supportRow searches this list by the accessible name set above, which is the row's
        // title.
        m_supportRows.append(button);
    }
    return profileCard(16, column);
}

QWidget *ProfileView::buildSignOut()
{
    m_signOut = new SettingsContentButton;
    m_signOut->setAccessibleName(QStringLiteral("Sign Out"));
    m_signOut->setBackground(SettingsColors::error.opacity(0.06), 10);
    m_signOut->setBorder(SettingsColors::error.opacity(0.1), 1);
    auto *row = hstack(8, QMargins(16, 12, 16, 12));
    m_signOutIcon = new SymbolView(QStringLiteral("rectangle.portrait.and.arrow.right"), 13, SettingsColors::error);
    // The spinner shares the row with the icon, and refresh shows one of the two at a time.
    m_signOutSpinner = new SettingsSpinner(*m_services.clock, SettingsColors::error);
    row->addWidget(m_signOutIcon);
    row->addWidget(m_signOutSpinner);
    // One line, always as wide as its words.
    auto *title = new TextLabel(QStringLiteral("Sign Out"), profileStyle(TextStyle::callout, QFont::Medium),
                                SettingsColors::error);
    title->setWordWrap(false);
    row->addWidget(title);
    row->addStretch();
    m_signOut->setLayout(row);
    // A click does not sign out yet. It sets a flag that makes refresh open the alert, and the
    // alert's confirm button starts the sign-out.
    connect(m_signOut, &QAbstractButton::clicked, this, [this] { m_viewModel->setShowSignOutConfirmation(true); });
    return m_signOut;
}

void ProfileView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Skipping them means the profile is loaded only when the application itself shows
    // the page.
    if (!event->spontaneous())
        spawn(m_viewModel->loadUserInfo(), QStringLiteral("profile load"));
}

ProfileView::Display ProfileView::display() const
{
    // The cast is unchecked and relies on the QStackedLayout that the constructor installs.
    auto *stack = static_cast<QStackedLayout *>(layout());
    if (stack->currentWidget() == m_loading)
        return Display::loading;
    return stack->currentWidget() == m_error ? Display::error : Display::content;
}

void ProfileView::refresh()
{
    const AccountEmailViewModel &vm = *m_viewModel;
    auto *stack = static_cast<QStackedLayout *>(layout());
    // Loading takes precedence over an error, and an error over the content, so a retry can show
    // the spinner even while an earlier message is still set.
    stack->setCurrentWidget(vm.isLoading() ? m_loading : vm.errorMessage() ? m_error : m_content);
    // The widgets of all pages are updated whichever page is in front, so turning to another page
    // needs no further step.
    m_errorMessage->setText(vm.errorMessage().value_or(QString()));

    const auto &user = vm.userConfig();
    m_avatar->setPhoto(vm.profilePhotoData());
    m_avatar->setInitials(vm.initials());
    m_removePhoto->setVisible(vm.profilePhotoData().has_value());
    m_name->setText(vm.displayName());
    m_email->setText(user ? user->email : QStringLiteral("loading..."));
    // The account record may be absent, so it is tested before its verified field is read; without
    // it the seal stays hidden.
    m_verified->setVisible(user && user->isVerified);
    m_credits->setText(vm.totalCreditsText() + QStringLiteral(" credits"));
    const std::optional<QString> reset = vm.resetDateText();
    // Without a reset date the line is hidden as well as emptied, and resetText then reports no
    // value.
    m_reset->setVisible(reset.has_value());
    m_reset->setText(reset ? QStringLiteral("Resets ") + *reset : QString());

    // During a sign-out the button is disabled, which stops another click from asking again, and
    // the spinner takes the icon's place.
    m_signOut->setEnabled(!vm.isSigningOut());
    m_signOutIcon->setVisible(!vm.isSigningOut());
    m_signOutSpinner->setVisible(vm.isSigningOut());

    // The flag stays set for as long as the dialog is open and refresh may run many times in
    // between, so the pointer test keeps a second dialog from opening. The alert below follows the
    // same rule.
    if (vm.showPhotoPicker() && !m_photoPicker)
        presentPhotoPicker();
    if (vm.showSignOutConfirmation() && !m_signOutAlert)
        presentSignOutAlert();
}

void ProfileView::presentPhotoPicker()
{
    // The application's own dialog, in its look and at the window's width.
    QFileDialog *picker = makeThemedFileDialog(this, QStringLiteral("Choose Photo"));
    picker->setFileMode(QFileDialog::ExistingFile);
    picker->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.bmp *.tif *.tiff *.heic *.webp *.svg)"));
    connect(picker, &QFileDialog::filesSelected, this, [this](const QStringList &files) {
        // The dialog is set to pick one existing file, so the first entry is the whole choice.
        if (!files.isEmpty())
            m_viewModel->importProfilePhoto(files.first());
    });
    // finished is emitted for a choice and for a cancel alike. If the flag stayed set, a later
    // refresh could open the dialog again without a click.
    connect(picker, &QDialog::finished, this, [this] { m_viewModel->setShowPhotoPicker(false); });
    // Stored before the dialog opens, so a refresh from then on sees it and does not present
    // another.
    m_photoPicker = picker;
    // open returns at once and does not wait for the user, so the result arrives through the
    // signals connected above.
    picker->open();
}

void ProfileView::presentSignOutAlert()
{
    auto *alert = new AlertSheet(AlertSheet::Icon::warning, QStringLiteral("Sign Out"),
                                 QStringLiteral("Are you sure you want to sign out? You will need to sign in again "
                                                "to continue."),
                                 this);
    QPushButton *cancel = alert->addButton(QStringLiteral("Cancel"), AlertSheet::Role::cancel);
    QPushButton *confirm = alert->addButton(QStringLiteral("Sign Out"), AlertSheet::Role::destructive);
    // Cancel is the default button, so signing out has to be picked on purpose.
    alert->setDefaultButton(cancel);
    // The buttons are told apart by pointer. Cancel needs no branch of its own, since finished
    // clears the flag for both.
    connect(alert, &AlertSheet::buttonClicked, this, [this, confirm](QPushButton *button) {
        if (button == confirm)
            startSignOut();
    });
    connect(alert, &QDialog::finished, this, [this] { m_viewModel->setShowSignOutConfirmation(false); });
    m_signOutAlert = alert;
    alert->open();
}

void ProfileView::startSignOut()
{
    // The sheet is the nearest dialog holding the page (the settings sheet);
    // dismissing it is what its back control does. A page shown on its own
    // has no sheet to close.
    QPointer<QDialog> sheet;
    // Climbs from the page's parent to the first QDialog. For any other widget qobject_cast gives
    // null, which keeps the loop going; if no dialog is found, sheet stays null and only the
    // sign-out takes place.
    for (QWidget *holder = parentWidget(); holder && !sheet; holder = holder->parentWidget())
        sheet = qobject_cast<QDialog *>(holder);
    // The task receives both objects as QPointers, so it can finish after the page or the sheet
    // has been deleted.
    spawn(profileSignOutThenDismiss(m_viewModel, sheet), QStringLiteral("sign out"));
}

QString ProfileView::nameText() const { return m_name->text(); }
QString ProfileView::emailText() const { return m_email->text(); }
// isHidden tells what refresh set for the mark itself; isVisible would also be false whenever the
// content page is not in front.
bool ProfileView::showsVerifiedMark() const { return !m_verified->isHidden(); }
QString ProfileView::creditsText() const { return m_credits->text(); }
std::optional<QString> ProfileView::resetText() const
{
    // A hidden line counts as no text, which keeps a missing reset date apart from an empty
    // string.
    return m_reset->isHidden() ? std::nullopt : std::optional<QString>(m_reset->text());
}
QString ProfileView::errorText() const { return m_errorMessage->text(); }
bool ProfileView::signOutShowsSpinner() const { return !m_signOutSpinner->isHidden(); }

QStringList ProfileView::photoMenuItems() const
{
    QStringList titles;
    // Hidden entries are passed over, so without a photo the list holds "Choose Photo" alone.
    for (QAction *action : m_photoMenu->actions())
        if (action->isVisible())
            titles.append(action->text());
    return titles;
}

void ProfileView::triggerPhotoMenuItem(const QString &title)
{
    // Runs the action without opening the menu. A title that is unknown or belongs to a hidden
    // entry triggers nothing.
    for (QAction *action : m_photoMenu->actions())
        if (action->isVisible() && action->text() == title)
            action->trigger();
}

QAbstractButton *ProfileView::supportRow(const QString &title) const
{
    for (QAbstractButton *row : m_supportRows)
        if (row->accessibleName() == title)
            return row;
    // No row has this title, so callers have to allow for null.
    return nullptr;
}

} // namespace tandro::ui

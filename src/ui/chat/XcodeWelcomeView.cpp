// How the welcome view draws its glowing icon, progress indicator and the ways to open a project.
#include "ui/chat/XcodeWelcomeView.h"
#include "ui/common/Accessible.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/ViewFocus.h"

#include "platform/desktop/DesktopApplications.h"
#include "platform/desktop/FileChooserPortal.h"
#include "ui/chat/ChatWindowObserver.h"
#include "ui/common/Animation.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemedFileDialog.h"
#include "ui/common/Toolkit.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tandro::ui {

namespace {

constexpr qreal kWelcomeIconSize = 64;
// Wider and higher than the symbol to leave the blur room: 48 at each side and 28 above and below.
constexpr QSize kWelcomeIconFrame{160, 120};

// The symbol drawn into an image, soft-edged by scaling it down and up again.
QImage welcomeGlow(const QImage &sharp, qreal radius)
{
    // The topmost layer asks for no blur and gets the image back untouched.
    if (radius <= 0)
        return sharp;
    // The stronger the blur, the smaller the intermediate image. A radius of 30 gives a factor of
    // 15, so 160 x 120 shrinks to 11 x 8 before it is stretched again; small radii still halve the
    // image.
    const qreal factor = std::max(2.0, radius / 2.0);
    // At least one pixel each way, since scaling to an empty size would give a null image.
    const QSize small = (QSizeF(sharp.size()) / factor).toSize().expandedTo(QSize(1, 1));
    return sharp.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(sharp.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The hammer of the welcome view: a blurred glow, a softer copy and the sharp
// symbol, each in the accent gradient, scaled and faded by the appear animation.
class WelcomeIconView final : public QWidget {
public:
    explicit WelcomeIconView(QWidget *parent = nullptr) : QWidget(parent)
    {
        setScaledFixedSize(this, kWelcomeIconFrame);
        repaintOnAppearanceChange(this);
    }

    // Called for each animation frame; it only stores the values, and the drawing waits for the
    // next paint.
    void setScaleAndOpacity(double scale, double opacity)
    {
        m_scale = scale;
        m_opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setOpacity(m_opacity);
        const QPointF centre = QRectF(rect()).center();
        // Moving to the centre, scaling and moving back makes the icon grow around its middle
        // instead of its top left corner.
        painter.translate(centre);
        painter.scale(m_scale, m_scale);
        painter.translate(-centre);
        const QColor accent = ChatColors::accent.current();
        // The shadow, then the three copies back to front.
        drawLayer(painter, QColor(accent.red(), accent.green(), accent.blue(), 77), 1.0, 20, QPointF(0, 10), 1.0);
        // Later layers cover earlier ones, so the sharp symbol has to come last. The first number
        // fades the gradient's lower right end, the second is the blur radius and the last weighs
        // the whole layer.
        drawLayer(painter, accent, 0.6, 30, {}, 0.6);
        drawLayer(painter, accent, 0.7, 15, {}, 0.4);
        drawLayer(painter, accent, 0.8, 0, {}, 1.0);
    }

private:
    // Draws one copy of the symbol into an image of its own and then puts that on the widget. The
    // detour is needed for the blur and for the composition mode below, which would otherwise act
    // on what the widget already shows.
    void drawLayer(QPainter &painter, const QColor &accent, double endOpacity, qreal blur, QPointF offset,
                   double layerOpacity) const
    {
        const qreal dpr = devicePixelRatioF();
        // Sized in device pixels but drawn in logical ones: at a ratio of 2 the 160 x 120 frame
        // gets 320 x 240 pixels, while the coordinates below stay the same.
        QImage image((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        // A new QImage holds undefined pixels, and the SourceIn step depends on everything outside
        // the symbol being transparent.
        image.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the image is scaled and drawn.
            QPainter symbol(&image);
            symbol.setRenderHint(QPainter::Antialiasing);
            const QRectF box(QPointF(0, 0), QSizeF(size()));
            // White only marks where the symbol is; the gradient replaces the colour.
            paintSymbol(symbol, box, QStringLiteral("hammer.fill"), kWelcomeIconSize, Qt::white);
            // Keeps the fill only where the symbol has already been drawn, weighted by its alpha,
            // so the gradient takes on the symbol's shape and soft edges.
            symbol.setCompositionMode(QPainter::CompositionMode_SourceIn);
            // The gradient spans the 64 x 64 square around the centre rather than the whole frame,
            // so the symbol shows its full range and not just the middle of it.
            const QRectF glyph(box.center() - QPointF(kWelcomeIconSize / 2, kWelcomeIconSize / 2),
                               QSizeF(kWelcomeIconSize, kWelcomeIconSize));
            QLinearGradient gradient(glyph.topLeft(), glyph.bottomRight());
            QColor end = accent;
            // Multiplied with the accent's own alpha, so a translucent accent, such as the
            // shadow's, stays translucent at both ends.
            end.setAlphaF(accent.alphaF() * static_cast<float>(endOpacity));
            gradient.setColorAt(0, accent);
            gradient.setColorAt(1, end);
            symbol.fillRect(box, gradient);
        }
        // QPainter's opacity is absolute, so the layer's share is multiplied in by hand: at half
        // of the appear fade, a layer of 0.4 is drawn at 0.2. It is restored for the next layer.
        const qreal previous = painter.opacity();
        painter.setOpacity(previous * layerOpacity);
        // The image is measured in device pixels, so the radius is scaled to match and the glow
        // looks equally soft at any pixel ratio.
        painter.drawImage(offset, welcomeGlow(image, blur * dpr));
        painter.setOpacity(previous);
    }

    // The start of the appear animation: smaller and invisible until the first frame arrives.
    double m_scale = 0.8;
    double m_opacity = 0;
};

// The small indeterminate progress indicator: an arc that turns.
class WelcomeSpinner final : public QWidget {
public:
    WelcomeSpinner(Clock &clock, QWidget *parent) : QWidget(parent), m_ticker(clock)
    {
        setScaledFixedSize(this, {16, 16});
    }

protected:
    void showEvent(QShowEvent *) override
    {
        // Frames are requested only between show and hide, so the spinner costs nothing while
        // refresh keeps it hidden.
        m_ticker.start([this](qint64 elapsed) {
            // One turn a second: 250 ms gives 90 degrees. Taking the remainder first keeps the
            // value small enough for int however long the spinner runs.
            m_angle = static_cast<int>(elapsed % 1000) * 360 / 1000;
            update();
        });
    }
    void hideEvent(QHideEvent *) override { m_ticker.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(ChatColors::textTertiary.current(), 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negative start
        // turns the arc clockwise. The inset of 2 keeps the pen and its round caps within the
        // widget, and 270 degrees leave a quarter open.
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    FrameTicker m_ticker;
    int m_angle = 0;
};

} // namespace

// ---------------------------------------------------------------------------

WelcomeButton::WelcomeButton(QString symbol, QString title, QWidget *parent)
    : QAbstractButton(parent), m_symbol(std::move(symbol))
{
    setText(title);
    // Measures the title, so it has to follow setText; the connection below repeats it when the
    // type scale changes.
    fit();
    connect(&Theme::instance(), &Theme::typeScaleChanged, this, &WelcomeButton::fit);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    repaintOnAppearanceChange(this);
}

void WelcomeButton::fit()
{
    const FontSpec title{14, QFont::Medium, FontDesign::rounded};
    // Adds the symbol (16), the gap (10) and a padding of 16 at each side to the title's width. At
    // a scale of 1 a title 120 wide needs 178 and gets the minimum of 220; one of 180.3 needs
    // 238.3 and gets 239.
    const qreal content = QFontMetricsF(title.font()).horizontalAdvance(text()) + (16 + 10 + 2 * 16) * typeScale();
    setFixedSize(std::max(scaledLength(220), static_cast<int>(std::ceil(content))), textFittedHeight(42, title, 10));
}

void WelcomeButton::setButtonStyle(Style style)
{
    m_style = style;
    update();
}

// The opacities of the accent at the top left and bottom right of the primary fill; hovering
// strengthens both by 0.05.
std::pair<double, double> WelcomeButton::primaryOpacities(bool hovering)
{
    return hovering ? std::pair{0.75, 0.65} : std::pair{0.7, 0.6};
}

void WelcomeButton::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WelcomeButton::leaveEvent(QEvent *event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Applied to the whole button when it paints, which lets the content animation fade it without a
// graphics effect.
void WelcomeButton::setContentOpacity(double opacity)
{
    m_opacity = opacity;
    update();
}

void WelcomeButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    // The half-pixel inset puts the 1 px outline on whole pixels and keeps it inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 12, 12);
    if (m_style == Style::primary) {
        const auto [from, to] = primaryOpacities(m_hovering);
        QLinearGradient fill(box.topLeft(), box.bottomRight());
        fill.setColorAt(0, ChatColors::accent.opacity(from).current());
        fill.setColorAt(1, ChatColors::accent.opacity(to).current());
        painter.fillPath(shape, fill);
    } else {
        painter.fillPath(shape, (m_hovering ? ChatColors::subtleFillHover : ChatColors::subtleFill).current());
    }
    QLinearGradient stroke(box.topLeft(), box.bottomRight());
    stroke.setColorAt(0, ChatColors::border.current());
    stroke.setColorAt(1, ChatColors::borderSubtle.current());
    painter.setPen(QPen(QBrush(stroke), 1));
    painter.drawPath(shape);

    // The label: symbol and title, centred, spacing 10.
    const QFont titleFont = systemFont(14, QFont::Medium, FontDesign::rounded);
    const QFontMetricsF metrics(titleFont);
    // The same symbol width and gap as in fit(); if they differ, the label no longer matches the
    // width reserved for it.
    const qreal symbolWidth = 16 * typeScale();
    const qreal gap = 10 * typeScale();
    const qreal textWidth = metrics.horizontalAdvance(text());
    const qreal total = symbolWidth + gap + textWidth;
    // In a button 220 wide at a scale of 1, a title 120 wide makes a total of 146, so the group
    // starts at 37 and the title at 63. Mirrored, the title starts at 37 and the symbol at 167.
    const qreal left = (width() - total) / 2;
    // The symbol leads: on the right of the title in a right-to-left layout.
    const bool mirrored = layoutDirection() == Qt::RightToLeft;
    const qreal symbolLeft = mirrored ? left + total - symbolWidth : left;
    const qreal textLeft = mirrored ? left : left + symbolWidth + gap;
    const QColor foreground = ChatColors::textPrimary.current();
    // What the text is drawn in, for the views' contrast checks.
    setProperty("textColor", foreground);
    paintSymbol(painter, QRectF(symbolLeft, 0, symbolWidth, height()), m_symbol, 14, foreground);
    painter.setFont(titleFont);
    painter.setPen(foreground);
    // The title's own width: wherever its alignment puts it, it stays inside.
    drawTextLine(painter, QRectF(textLeft, 0, std::ceil(textWidth) + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
                 text());
}

// ---------------------------------------------------------------------------

XcodeWelcomeView::XcodeWelcomeView(ChatWindowObserver &observer, DesktopApplicationsProtocol &applications,
                                   Clock &clock, QWidget *parent)
    : QWidget(parent), m_observer(observer), m_applications(applications), m_clock(clock),
      m_chooser(&XcodeWelcomeView::chooseWithDialog)
{
    auto *icon = new WelcomeIconView;
    // Stored under a more general type; the casts in the animation code rely on this widget being
    // a WelcomeIconView.
    m_icon = icon;

    m_title = new TextLabel(QString(), FontSpec{26, QFont::DemiBold, FontDesign::rounded}, ChatColors::textPrimary);
    setAccessibleRole(m_title, QAccessible::Heading);
    m_title->setAlignment(Qt::AlignHCenter);
    m_subtitle = new TextLabel(QString(), FontSpec{13, QFont::Normal, FontDesign::rounded}, ChatColors::textTertiary);
    m_subtitle->setAlignment(Qt::AlignHCenter);
    m_progress = new WelcomeSpinner(clock, nullptr);

    auto *texts = vstack(12);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    auto *progressRow = vstack(0, QMargins(0, 4, 0, 0));
    progressRow->addWidget(m_progress, 0, Qt::AlignHCenter);
    texts->addLayout(progressRow);

    // Owned by the view also while a state leaves one out of the layout.
    m_openXcode = new WelcomeButton(QStringLiteral("hammer"), QStringLiteral("Open Xcode"), this);
    m_selectProject = new WelcomeButton(QStringLiteral("folder.badge.plus"), QStringLiteral("Select Project File"), this);
    connect(m_openXcode, &QAbstractButton::clicked, this, &XcodeWelcomeView::openXcode);
    connect(m_selectProject, &QAbstractButton::clicked, this, &XcodeWelcomeView::selectProjectFile);
    m_buttonsLayout = vstack(10, QMargins(0, 8, 0, 0));

    m_content = new QWidget;
    auto *content = vstack(32);
    content->addLayout(texts);
    content->addLayout(m_buttonsLayout);
    m_content->setLayout(content);

    // The content moves down by the offset without moving what follows it.
    m_contentWrapper = vstack();
    m_contentWrapper->addWidget(m_content);

    auto *main = vstack(32);
    main->addWidget(m_icon, 0, Qt::AlignHCenter);
    main->addLayout(m_contentWrapper);

    m_status = new TextLabel(QString(), FontSpec{11, QFont::Normal, FontDesign::rounded}, ChatColors::textTertiary);
    m_status->setAlignment(Qt::AlignHCenter);

    auto *root = vstack(0, QMargins(16, 0, 16, 20));
    root->addStretch(1);
    root->addLayout(main);
    root->addStretch(1);
    root->addWidget(m_status);
    setLayout(root);

    m_iconTransition = new Transition(clock, this);
    m_contentTransition = new Transition(clock, this);
    repaintOnAppearanceChange(this);
    connect(&observer, &ChatWindowObserver::stateChanged, this, &XcodeWelcomeView::refresh);
    // Needs the labels, both buttons and the wrapper to exist already. It puts them in their faded
    // starting state, and refresh then fills in texts and buttons.
    applyContentAnimation();
    refresh();
    // Keys go to the first way in (the folder choice where no editor runs).
    focusFirstControlWhenShown(this, [this]() -> QWidget * {
        // Looked up when asked rather than fixed here, because refresh can change which button
        // comes first.
        const QList<WelcomeButton *> buttons = visibleButtons();
        return buttons.isEmpty() ? nullptr : buttons.first();
    });
}

XcodeWelcomeView::~XcodeWelcomeView()
{
    // The waiting callback captures this, so it must not outlive the view.
    if (m_contentDelay)
        m_clock.cancel(*m_contentDelay);
}

// Detection counts only for an attached observer; without one the result is notAttached whatever
// the second argument says.
XcodeWelcomeView::State XcodeWelcomeView::stateOf(bool isObserver, bool isDetectingProject)
{
    if (!isObserver)
        return State::notAttached;
    return isDetectingProject ? State::detecting : State::noProject;
}

QString XcodeWelcomeView::titleText(State state)
{
    switch (state) {
    case State::notAttached: return QStringLiteral("Open Xcode To Begin");
    case State::detecting: return QStringLiteral("Detecting Project...");
    case State::noProject: return QStringLiteral("Open a Project");
    }
    return {};
}

QString XcodeWelcomeView::subtitleText(State state)
{
    switch (state) {
    case State::notAttached: return QStringLiteral("Tandro needs Xcode running with a project open");
    case State::detecting: return QStringLiteral("Xcode is running — looking for an open project");
    case State::noProject: return QStringLiteral("Xcode is running but no project was detected");
    }
    return {};
}

QString XcodeWelcomeView::editorlessTitleText()
{
    return QStringLiteral("Choose Your Project");
}

QString XcodeWelcomeView::editorlessSubtitleText()
{
    return QStringLiteral("Xcode is not available here — choose the folder that holds your project");
}

QString XcodeWelcomeView::editorlessStatusText()
{
    return QStringLiteral("The chosen folder is the project: the chat, its tools and the code index work on it");
}

bool XcodeWelcomeView::hasEditor() const
{
    // Asks whether the application can be found, not whether it is running.
    return m_applications.urlForApplication(QString::fromLatin1(editorBundleIdentifier)).has_value();
}

// Rebuilds texts, progress and buttons from the observer's current state, at construction and
// after each stateChanged. It keeps nothing from the state before, so the order in which states
// follow each other does not matter.
void XcodeWelcomeView::refresh()
{
    m_state = stateOf(m_observer.isObserver(), m_observer.isDetectingProject());
    // Without an editor to attach to, choosing the folder is the way in.
    const bool editorless = m_state == State::notAttached && !hasEditor();
    m_title->setText(editorless ? editorlessTitleText() : titleText(m_state));
    m_subtitle->setText(editorless ? editorlessSubtitleText() : subtitleText(m_state));
    m_selectProject->setText(editorless ? QStringLiteral("Choose Project Folder") : QStringLiteral("Select Project File"));
    // No editor will launch here: the footer says what works instead of waiting for one.
    m_status->setText(editorless ? editorlessStatusText() : m_observer.statusMessage());
    m_progress->setVisible(m_state == State::detecting);

    // takeAt hands over the layout item, which is deleted here; the button it referred to lives on
    // and can be added again below.
    while (m_buttonsLayout->count() > 0)
        delete m_buttonsLayout->takeAt(0);
    // The order here is the order on screen, and the first button is also the one that gets the
    // keyboard focus.
    QList<std::pair<WelcomeButton *, WelcomeButton::Style>> buttons;
    switch (m_state) {
    case State::notAttached:
        if (editorless)
            buttons = {{m_selectProject, WelcomeButton::Style::primary}};
        else
            buttons = {{m_openXcode, WelcomeButton::Style::primary}, {m_selectProject, WelcomeButton::Style::secondary}};
        break;
    case State::detecting:
        buttons = {{m_selectProject, WelcomeButton::Style::secondary}};
        break;
    case State::noProject:
        buttons = {{m_selectProject, WelcomeButton::Style::primary}, {m_openXcode, WelcomeButton::Style::secondary}};
        break;
    }
    // Leaving the layout does not hide a widget, so both are hidden first and only the ones chosen
    // for this state are shown again.
    m_openXcode->hide();
    m_selectProject->hide();
    for (const auto &[button, style] : buttons) {
        button->setButtonStyle(style);
        m_buttonsLayout->addWidget(button, 0, Qt::AlignHCenter);
        button->show();
    }
}

// Reads the layout instead of asking isVisible(), which would be false for every button while the
// view itself is not on screen.
QList<WelcomeButton *> XcodeWelcomeView::visibleButtons() const
{
    QList<WelcomeButton *> result;
    for (int i = 0; i < m_buttonsLayout->count(); ++i)
        if (auto *button = qobject_cast<WelcomeButton *>(m_buttonsLayout->itemAt(i)->widget()))
            result.append(button);
    return result;
}

void XcodeWelcomeView::openXcode()
{
    // Looked up again at each click, so an application that has disappeared since the last refresh
    // simply leads to no action.
    const std::optional<QUrl> application =
        m_applications.urlForApplication(QString::fromLatin1(editorBundleIdentifier));
    if (application)
        m_applications.openApplication(*application);
}

bool XcodeWelcomeView::isProjectPackage(const QString &path)
{
    // Judges by the name alone, ignoring case, without looking at the disk. cleanPath drops a
    // trailing slash, after which fileName() would be empty: "/Work/App.xcodeproj/" is read as
    // "app.xcodeproj".
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName().toLower();
    return name.endsWith(u".xcodeproj") || name.endsWith(u".xcworkspace");
}

QString XcodeWelcomeView::projectFolderFor(const QString &chosenPath)
{
    const QString clean = QDir::cleanPath(chosenPath);
    // A package is itself a directory, so its name has to be tested as well.
    // "/Work/App/App.xcodeproj" gives "/Work/App", as does a file in that folder, while the plain
    // folder "/Work/App" gives itself. A path that does not exist is treated like a file.
    if (isProjectPackage(clean) || !QFileInfo(clean).isDir())
        return QFileInfo(clean).absolutePath();
    return QFileInfo(clean).absoluteFilePath();
}

QFileDialog *XcodeWelcomeView::makeProjectFolderDialog(QWidget *parent)
{
    auto *dialog = makeThemedFileDialog(parent, QStringLiteral("Select Project Folder"));
    // Packages are directories on disk, so this mode lets them be picked too; projectFolderFor
    // later turns one into its folder.
    dialog->setFileMode(QFileDialog::Directory);
    setThemedFileDialogNote(dialog, QStringLiteral("Choose the folder that holds your project (or its .xcodeproj or .xcworkspace)"));
    return dialog;
}

// The default for m_chooser. The choice arrives through done, as a path or as nullopt when nothing
// was chosen.
void XcodeWelcomeView::chooseWithDialog(QWidget *parent, std::function<void(std::optional<QString>)> done)
{
    // The desktop's own chooser where its portal runs; ours when there is
    // none or it fails.
    if (fileChooserPortalRuns()) {
        // The portal answers later, when the parent may be gone; the guarded pointer then reads as
        // null.
        const QPointer<QWidget> alive(parent);
        chooseFolderThroughPortal(parent ? parent->window()->windowHandle() : nullptr,
                                  QStringLiteral("Select Project Folder"), {},
                                  [alive, hadParent = parent != nullptr, done](FolderChooserAnswer answer) {
                                      switch (answer.outcome) {
                                      case FolderChooserAnswer::Outcome::chosen:
                                          done(answer.path);
                                          return;
                                      case FolderChooserAnswer::Outcome::cancelled:
                                          done(std::nullopt);
                                          return;
                                      case FolderChooserAnswer::Outcome::failed:
                                          // A null pointer alone could also mean that there was no
                                          // parent from the start. Only a parent that has since
                                          // been destroyed ends the choice here; without one, the
                                          // fallback dialog opens unparented.
                                          if (hadParent && !alive) {
                                              done(std::nullopt);
                                              return;
                                          }
                                          openProjectFolderDialog(alive, done);
                                          return;
                                      }
                                  });
        // The portal's answer is still to come, so the dialog below must not open as well.
        return;
    }
    openProjectFolderDialog(parent, std::move(done));
}

void XcodeWelcomeView::openProjectFolderDialog(QWidget *parent, std::function<void(std::optional<QString>)> done)
{
    auto *dialog = makeProjectFolderDialog(parent);
    // finished is sent for accepting and for cancelling alike, so one handler answers both. With
    // the dialog as context, the connection ends together with it.
    connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        // An accepted dialog without a usable path counts as cancelled, so done never receives an
        // empty string from here.
        if (result == QDialog::Accepted && !files.isEmpty() && !files.first().isEmpty())
            done(files.first());
        else
            done(std::nullopt);
    });
    // Returns at once instead of waiting for the choice, which is why done was moved into the
    // handler.
    dialog->open();
}

void XcodeWelcomeView::selectProjectFile()
{
    // The view can be destroyed while the chooser is open; the callback then finds a null pointer
    // and drops the answer.
    QPointer<XcodeWelcomeView> self(this);
    m_chooser(this, [self](std::optional<QString> chosen) {
        if (!self || !chosen)
            return;
        // The observer gets the folder, while a chosen package is itself opened below. For
        // "/Work/App/App.xcodeproj" that is "/Work/App" and the package; for a plain folder
        // nothing is opened.
        const QString folder = projectFolderFor(*chosen);
        // Set on the next turn of the event loop, after the project is opened.
        QTimer::singleShot(0, self, [self, folder] {
            if (self)
                self->m_observer.setProjectPathManually(folder);
        });
        if (isProjectPackage(*chosen))
            self->m_applications.open(QUrl::fromLocalFile(QFileInfo(*chosen).absoluteFilePath()));
    });
}

void XcodeWelcomeView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs at every show, so the entrance plays again each time the view returns.
    startAppearAnimation();
}

// Resets everything to the start, then plays two overlapping parts: the icon from 0 to 800 ms and
// the content from 300 to 1200 ms.
void XcodeWelcomeView::startAppearAnimation()
{
    m_iconScale = 0.8;
    m_iconOpacity = 0;
    m_contentOpacity = 0;
    m_contentOffset = 20;
    applyContentAnimation();
    m_iconTransition->start(std::chrono::milliseconds(800), easeOut(), [this](double t) {
        // Shapes the scale only: it grows slightly past 1.0 and settles back. The opacity takes
        // the plain t, which needs no overshoot.
        QEasingCurve spring(QEasingCurve::OutBack);
        spring.setOvershoot(1.2);
        m_iconScale = lerp(0.8, 1.0, spring.valueForProgress(t));
        m_iconOpacity = t;
        static_cast<WelcomeIconView *>(m_icon)->setScaleAndOpacity(m_iconScale, m_iconOpacity);
    });
    // A second show within the 300 ms would otherwise leave two callbacks waiting, with only the
    // newer one known to the destructor.
    if (m_contentDelay)
        m_clock.cancel(*m_contentDelay);
    m_contentDelay = m_clock.callAfter(std::chrono::milliseconds(300), [this] {
        // The callback has fired, so its handle is forgotten before anything can try to cancel it.
        m_contentDelay.reset();
        m_contentTransition->start(std::chrono::milliseconds(900), QEasingCurve(QEasingCurve::OutBack), [this](double t) {
            // OutBack passes 1 before it settles: at t = 1.05 the offset is -1, a small bounce
            // above the resting place, while the opacity is clamped to 1.
            m_contentOffset = lerp(20, 0, t);
            m_contentOpacity = std::clamp(t, 0.0, 1.0);
            applyContentAnimation();
        });
    });
}

void XcodeWelcomeView::applyContentAnimation()
{
    static_cast<WelcomeIconView *>(m_icon)->setScaleAndOpacity(m_iconScale, m_iconOpacity);
    // Faded by drawing in fainter colours (an opacity effect would render
    // every frame off screen).
    const double opacity = std::clamp(m_contentOpacity, 0.0, 1.0);
    m_title->setColor(ChatColors::textPrimary.opacity(opacity));
    m_subtitle->setColor(ChatColors::textTertiary.opacity(opacity));
    m_status->setColor(ChatColors::textTertiary.opacity(opacity));
    m_openXcode->setContentOpacity(opacity);
    m_selectProject->setContentOpacity(opacity);
    const int offset = static_cast<int>(std::lround(m_contentOffset));
    // Top and bottom always add up to 20: an offset of 5 leaves 15 below. The wrapper's height
    // therefore stays constant and the centred layout does not shift during the animation.
    m_contentWrapper->setContentsMargins(0, offset, 0, 20 - offset);
}

void XcodeWelcomeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPointF centre = QRectF(rect()).center();
    // The stops are fractions of the radius of 500: an even tint out to 100, fading to clear at
    // 300, then a faint rise towards 500. Beyond that the last colour continues, so large windows
    // are covered to the corners.
    QRadialGradient gradient(centre, 500);
    gradient.setColorAt(0, ChatColors::accent.opacity(0.08).current());
    gradient.setColorAt(100.0 / 500.0, ChatColors::accent.opacity(0.08).current());
    gradient.setColorAt(0.6, SystemColors::clear.current());
    gradient.setColorAt(1, ChatColors::accent.opacity(0.03).current());
    painter.fillRect(rect(), gradient);
}

} // namespace tandro::ui

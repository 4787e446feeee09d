// The profile page: who is signed in with their avatar, the credits, support links and sign-out.
#pragma once

#include "ui/common/AlertSheet.h"
#include "ui/settings/SettingsServices.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

class QMenu;
#include <QFileDialog>

class QToolButton;

namespace tandro::ui {

class AccountEmailViewModel;
class SettingsContentButton;
class SettingsSpinner;
class SymbolView;
class TextLabel;

// The avatar: the photo clipped to a circle when its bytes decode as an
// image, else the initials on an accent gradient.
class ProfileAvatarView : public QWidget {
    Q_OBJECT
public:
    explicit ProfileAvatarView(QWidget *parent = nullptr);
    void setPhoto(const std::optional<QByteArray> &bytes);
    void setInitials(const QString &initials);
    bool showsPhoto() const { return !m_photo.isNull(); }
    QString initials() const { return m_initials; }
    QSize sizeHint() const override { return {72, 72}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QByteArray> m_bytes;
    QImage m_photo;
    QString m_initials;
};

// Account > Profile: who is signed in, the credits, support links and
// sign-out. Shows exactly one of the loading display, the error display and
// the content, chosen in that order on every change of its view model; loads
// each time it is shown. A confirmed sign-out closes the settings sheet
// whatever its outcome.
class ProfileView : public QWidget {
    Q_OBJECT
public:
    static const QString supportEmailAddress;
    static const QUrl communityInviteURL;

    ProfileView(AccountEmailViewModel *viewModel, SettingsServices services, QWidget *parent = nullptr);

    AccountEmailViewModel *viewModel() const { return m_viewModel; }

    // For tests: what is on the page.
    enum class Display { loading, error, content };
    Display display() const;
    QString nameText() const;
    QString emailText() const;
    bool showsVerifiedMark() const;
    QString creditsText() const;
    std::optional<QString> resetText() const;
    QString errorText() const;
    ProfileAvatarView *avatar() const { return m_avatar; }
    QToolButton *photoMenuButton() const { return m_photoButton; }
    QStringList photoMenuItems() const;
    void triggerPhotoMenuItem(const QString &title);
    QAbstractButton *retryButton() const { return m_retry; }
    SettingsContentButton *signOutButton() const { return m_signOut; }
    bool signOutShowsSpinner() const;
    QAbstractButton *supportRow(const QString &title) const;
    AlertSheet *signOutAlert() const { return m_signOutAlert; }
    QFileDialog *photoPicker() const { return m_photoPicker; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildLoading();
    QWidget *buildError();
    QWidget *buildContent();
    QWidget *buildHeaderCard();
    QWidget *buildCreditsCard();
    QWidget *buildSupportCard();
    QWidget *buildSignOut();
    void refresh();
    void presentPhotoPicker();
    void presentSignOutAlert();
    void startSignOut();

    AccountEmailViewModel *m_viewModel;
    SettingsServices m_services;

    QWidget *m_loading = nullptr;
    QWidget *m_error = nullptr;
    QWidget *m_content = nullptr;
    TextLabel *m_errorMessage = nullptr;
    QAbstractButton *m_retry = nullptr;
    ProfileAvatarView *m_avatar = nullptr;
    QToolButton *m_photoButton = nullptr;
    QMenu *m_photoMenu = nullptr;
    QAction *m_removePhoto = nullptr;
    TextLabel *m_name = nullptr;
    TextLabel *m_email = nullptr;
    SymbolView *m_verified = nullptr;
    TextLabel *m_credits = nullptr;
    TextLabel *m_reset = nullptr;
    QList<QAbstractButton *> m_supportRows;
    SettingsContentButton *m_signOut = nullptr;
    SymbolView *m_signOutIcon = nullptr;
    SettingsSpinner *m_signOutSpinner = nullptr;
    QPointer<AlertSheet> m_signOutAlert;
    QPointer<QFileDialog> m_photoPicker;
};

} // namespace tandro::ui

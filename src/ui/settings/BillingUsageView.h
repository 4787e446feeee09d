// The billing and usage page: the credit balance as one card with its ring and bar, Refresh and Try Again.
#pragma once

#include "ui/common/AlertSheet.h"
#include "ui/common/Theme.h"
#include "ui/models/AccountCredits.h"
#include "ui/settings/SettingsServices.h"

#include <QPointer>
#include <QWidget>


namespace tandro::ui {

class BillingViewModel;
class SettingsContentButton;
class TextLabel;

// The ring of the credit card: the share of credits left as an arc from the
// top, clockwise, with its percentage; "—" without data.
class BillingRingView : public QWidget {
    Q_OBJECT
public:
    explicit BillingRingView(QWidget *parent = nullptr);
    void setFigures(const BillingFigures &figures);
    QString centreText() const;
    QSize sizeHint() const override { return {72, 72}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    BillingFigures m_figures;
};

// The usage bar: a track with a fill of the remaining fraction in the status
// colour, fading to 70 % at its trailing end.
class BillingUsageBar : public QWidget {
    Q_OBJECT
public:
    explicit BillingUsageBar(QWidget *parent = nullptr);
    void setFigures(const BillingFigures &figures);
    QSize sizeHint() const override { return {200, 10}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    BillingFigures m_figures;
};

// The status colour of a level: the system red, the system orange, the accent.
DynamicColor creditsStatusColor(CreditsStatusLevel level);

// Account > Billing & Usage: the credit balance as one card (ring, figures,
// purchased badge, bar and status), loaded each time the page is shown and on
// Refresh. A failed load shows the error display with Try Again and an alert
// whose "OK" clears the message. The card keeps its header with Refresh also
// while it has no balance, so a failed first load can be retried.
class BillingUsageView : public QWidget {
    Q_OBJECT
public:
    BillingUsageView(BillingViewModel *viewModel, SettingsServices services, QWidget *parent = nullptr);

    BillingViewModel *viewModel() const { return m_viewModel; }

    // For tests: what is on the page.
    enum class Display { loading, error, content };
    Display display() const;
    bool showsCreditsSection() const;
    QString ringText() const;
    QString figureText() const;
    QString captionText() const;
    std::optional<QString> purchasedText() const;
    std::optional<QString> statusText() const;
    QString errorText() const;
    QAbstractButton *refreshButton() const;
    QAbstractButton *tryAgainButton() const { return m_tryAgain; }
    AlertSheet *errorAlert() const { return m_alert; }
    BillingRingView *ring() const { return m_ring; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildLoading();
    QWidget *buildError();
    QWidget *buildCard();
    void refresh();
    void presentAlert();
    void startLoad(const QString &label);

    BillingViewModel *m_viewModel;
    SettingsServices m_services;

    QWidget *m_loading = nullptr;
    QWidget *m_error = nullptr;
    QWidget *m_card = nullptr;
    TextLabel *m_errorMessage = nullptr;
    QAbstractButton *m_tryAgain = nullptr;
    SettingsContentButton *m_refresh = nullptr;
    QWidget *m_figuresRow = nullptr;
    BillingRingView *m_ring = nullptr;
    TextLabel *m_figure = nullptr;
    TextLabel *m_caption = nullptr;
    QWidget *m_purchased = nullptr;
    TextLabel *m_purchasedFigure = nullptr;
    QWidget *m_usage = nullptr;
    BillingUsageBar *m_bar = nullptr;
    QWidget *m_statusDot = nullptr;
    TextLabel *m_status = nullptr;
    QPointer<AlertSheet> m_alert;
};

} // namespace tandro::ui

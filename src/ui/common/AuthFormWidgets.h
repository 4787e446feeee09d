// The sign-in form's controls: the Sign In / Sign Up switch and the labelled entry with its error line.
#pragma once

#include "base/Clock.h"
#include "ui/common/SegmentedChoice.h"
#include "ui/common/Theme.h"

#include <QWidget>

#include <optional>

class QAbstractButton;
class QLineEdit;

namespace tandro::ui {

class SymbolView;
class TextLabel;
class Transition;

// The two-tab switch of the sign-in screen, "Sign In" and "Sign Up", with a
// rounded indicator that slides under the selected tab. It reports through
// isSignUpChanged only, when a click changes the value. "Sign In" leads:
// it is on the right in a right-to-left layout. Assistive technology reads
// it as a tab list of the two, the chosen one selected.
class AuthTabSelector final : public SegmentedChoice {
    Q_OBJECT
public:
    explicit AuthTabSelector(Clock &clock = Clock::system(), QWidget *parent = nullptr);

    bool isSignUp() const { return m_isSignUp; }
    // The owner's change: the indicator moves at once.
    void setIsSignUp(bool isSignUp);
    // The user's choice: the indicator slides over and isSignUpChanged tells.
    void choose(bool signUp);
    bool isHoveringSignIn() const { return m_hoveringSignIn; }
    bool isHoveringSignUp() const { return m_hoveringSignUp; }

    // The tab's title and rectangle (0 "Sign In", 1 "Sign Up") and the
    // indicator's now.
    static QString tabTitle(int tab);
    QRectF tabRect(int tab) const;
    QRectF indicatorRect() const;

    QSize sizeHint() const override;

    int segmentCount() const override { return 2; }
    QString segmentTitle(int segment) const override { return tabTitle(segment); }
    QRectF segmentRect(int segment) const override { return tabRect(segment); }
    int chosenSegment() const override { return m_isSignUp ? 1 : 0; }
    void chooseSegment(int segment) override { choose(segment == 1); }

Q_SIGNALS:
    void isSignUpChanged(bool isSignUp);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void updateHover(const QPointF &position);

    bool m_isSignUp = false;
    bool m_hoveringSignIn = false;
    bool m_hoveringSignUp = false;
    // 0 under "Sign In", 1 under "Sign Up"; in between while sliding.
    double m_indicatorPosition = 0;
    Transition *m_slide;
};

// One labelled entry of the sign-in form: a leading symbol, a plain or masked
// entry, an optional eye button that reveals a password, a focus-dependent
// border and an error line under the field.
class AuthTextField final : public QWidget {
    Q_OBJECT
public:
    AuthTextField(QString icon, QString placeholder, bool isSecure, bool showToggle, QWidget *parent = nullptr);

    QString text() const;
    // Sets the entry's text without reporting it back through textEdited.
    void setText(const QString &text);
    bool isPasswordVisible() const { return m_passwordVisible; }
    void setPasswordVisible(bool visible);
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(std::optional<QString> message);
    bool isFocused() const { return m_focused; }

    bool isMasked() const { return m_isSecure && !m_passwordVisible; }
    bool showsEyeButton() const { return m_isSecure && m_showToggle; }
    // The eye button's symbol ("eye.fill" while masked, "eye.slash.fill" while shown).
    QString eyeSymbol() const;
    DynamicColor borderColor() const;
    qreal borderWidth() const { return m_focused ? 1.5 : 1.0; }
    DynamicColor iconColor() const;
    bool showsErrorLine() const;

    QLineEdit *entry() const { return m_entry; }
    QAbstractButton *eyeButton() const { return m_eye; }

Q_SIGNALS:
    void textEdited(const QString &text);
    // The eye button flipped the visibility.
    void passwordVisibleChanged(bool visible);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    bool m_isSecure;
    bool m_showToggle;
    bool m_passwordVisible = false;
    bool m_focused = false;
    std::optional<QString> m_errorMessage;
    QWidget *m_row;
    SymbolView *m_icon;
    QLineEdit *m_entry;
    QAbstractButton *m_eye;
    TextLabel *m_error;
};

} // namespace tandro::ui

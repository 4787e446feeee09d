// The frame and header shared by the code and diff snippets: rounded outline, language and Copy.
#pragma once

#include "base/Clock.h"
#include "ui/common/Theme.h"

#include <QWidget>

// The frame and header shared by the code and diff snippets.
namespace tandro::ui {

class CopyButton;

// A rounded panel in the snippet fill with a 1-point outline drawn over its
// children; collapsed it has square corners and no outline.
class SnippetFrame : public QWidget {
    Q_OBJECT
public:
    explicit SnippetFrame(bool collapsed, QWidget *parent = nullptr);

    bool isCollapsed() const { return m_collapsed; }
    qreal cornerRadius() const { return m_collapsed ? 0 : 10; }
    qreal outlineWidth() const { return m_collapsed ? 0 : 1; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    bool m_collapsed;
    QWidget *m_outline = nullptr;
};

// "Swift" with its symbol, and the copy button, on the subtle fill.
class SnippetHeader : public QWidget {
    Q_OBJECT
public:
    SnippetHeader(std::function<QString()> copyText, qreal cornerRadius, Clock &clock, QWidget *parent = nullptr);

    CopyButton *copyButton() const { return m_copy; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
    CopyButton *m_copy;
};

} // namespace tandro::ui

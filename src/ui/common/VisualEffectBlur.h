// The background material of floating panels, drawn as its tint since nothing behind is blurred.
#pragma once

#include <QWidget>

namespace tandro::ui {

// The translucent background material of floating panels. It fills the space
// its container gives it with the material's tint for the appearance; it looks
// active whether or not its window is the active one. The desktop offers no
// blur of what lies behind a window, so the material is drawn as its tint;
// the tint of menus, popovers and tooltips is opaque.
class VisualEffectBlur final : public QWidget {
    Q_OBJECT
public:
    enum class Material {
        titlebar, selection, menu, popover, sidebar, headerView, sheet, windowBackground, hudWindow,
        fullScreenUI, toolTip, contentBackground, underWindowBackground, underPageBackground
    };
    enum class BlendingMode { behindWindow, withinWindow };

    VisualEffectBlur(Material material, BlendingMode blendingMode, QWidget *parent = nullptr);

    // Updates the same view in place.
    void setMaterial(Material material);
    void setBlendingMode(BlendingMode mode);
    Material material() const { return m_material; }
    BlendingMode blendingMode() const { return m_blendingMode; }
    bool isActive() const { return true; }
    // Rounds the material's corners (for cards that are clipped to a rounded shape).
    void setCornerRadius(qreal radius);

    // The tint the material draws in the current appearance.
    QColor tint() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Material m_material;
    BlendingMode m_blendingMode;
    qreal m_radius = 0;
};

} // namespace tandro::ui

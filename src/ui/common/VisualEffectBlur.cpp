// How the floating panels' material is filled with its tint for the appearance.
#include "ui/common/VisualEffectBlur.h"

#include "ui/common/Theme.h"

#include <QPainter>

namespace tandro::ui {

VisualEffectBlur::VisualEffectBlur(Material material, BlendingMode blendingMode, QWidget *parent)
    : QWidget(parent), m_material(material), m_blendingMode(blendingMode)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    repaintOnAppearanceChange(this);
}

void VisualEffectBlur::setMaterial(Material material)
{
    m_material = material;
    update();
}

void VisualEffectBlur::setBlendingMode(BlendingMode mode)
{
    m_blendingMode = mode;
    update();
}

void VisualEffectBlur::setCornerRadius(qreal radius)
{
    m_radius = radius;
    update();
}

QColor VisualEffectBlur::tint() const
{
    DynamicColor color;
    switch (m_material) {
    case Material::hudWindow:
    case Material::fullScreenUI:
        color = {QColor(30, 30, 32, 217), QColor(242, 242, 244, 217)};
        break;
    case Material::menu:
    case Material::popover:
    case Material::toolTip:
        // Opaque: with no blur behind, text under a popover would read
        // through it. The colour is the one the translucent tint showed over
        // the window's background.
        color = {QColor(37, 37, 40), QColor(249, 249, 250)};
        break;
    case Material::selection:
        color = SystemColors::blue.opacity(0.35);
        break;
    case Material::titlebar:
    case Material::headerView:
    case Material::sidebar:
        color = {QColor(36, 36, 40, 235), QColor(236, 236, 238, 235)};
        break;
    default:
        color = {QColor(24, 24, 28, 240), QColor(246, 246, 248, 240)};
        break;
    }
    return color.current();
}

void VisualEffectBlur::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint());
    painter.drawRoundedRect(rect(), m_radius, m_radius);
}

} // namespace tandro::ui

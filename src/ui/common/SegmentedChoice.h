// A drawn control of a few segments, one chosen: one Tab stop, arrow keys, read as a tab list.
#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

class QKeyEvent;

namespace tandro::ui {

// A drawn control of a few side-by-side segments of which one is chosen (a
// segmented picker, the sign-in screen's Sign In / Sign Up switch). It is one
// Tab stop; from the keyboard the arrows choose the segment before or after
// (mirrored in a right-to-left layout), Home and End the first and the last.
// Assistive technology reads it as a tab list named by its accessible name
// (its label), one tab per segment, the chosen one selected and checked
// (ui::installAccessibility).
class SegmentedChoice : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedChoice(QWidget *parent = nullptr);

    virtual int segmentCount() const = 0;
    virtual QString segmentTitle(int segment) const = 0;
    // In the control's coordinates.
    virtual QRectF segmentRect(int segment) const = 0;
    // The chosen segment, -1 for none.
    virtual int chosenSegment() const = 0;
    // The user's choice of `segment` (a click, a key, assistive technology).
    virtual void chooseSegment(int segment) = 0;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // Tells assistive technology that the chosen segment changed; the
    // control calls it when it shows a new choice.
    void tellAssistiveTechnology();
};

} // namespace tandro::ui

#pragma once

#include "ui/common/Toolkit.h"

#include <QAbstractScrollArea>
#include <QStringList>
#include <QWidget>

// Whether a view shows the whole of its texts: every visible TextLabel under
// a root is as wide (one line) or as tall (wrapping) as its text needs, and
// lies inside each of its ancestors up to the root, where nothing would clip
// it (content in a scroll area may lie beyond the viewport: it scrolls).
namespace tandro::test {

inline QString describeLabel(const ui::TextLabel *label)
{
    return QStringLiteral("\"%1\" %2x%3").arg(label->text().left(40)).arg(label->width()).arg(label->height());
}

// What is cut, one line per label; empty when every text shows whole.
inline QStringList cutTexts(QWidget *root)
{
    QStringList cut;
    for (ui::TextLabel *label : root->findChildren<ui::TextLabel *>()) {
        if (!label->isVisibleTo(root) || label->text().trimmed().isEmpty())
            continue;
        if (label->hasHeightForWidth()) {
            if (label->height() < label->heightForWidth(label->width()))
                cut.append(describeLabel(label) + QStringLiteral(": needs %1 high").arg(label->heightForWidth(label->width())));
            if (label->maxLines() > 0) {
                // Limited to a few lines: the last ends in "…" when the whole
                // text would need more at this width.
                ui::TextLabel whole(label->text(), label->fontSpec());
                if (whole.heightForWidth(label->width()) > label->heightForWidth(label->width()))
                    cut.append(describeLabel(label) + QStringLiteral(": more than %1 line(s)").arg(label->maxLines()));
            }
        } else if (label->width() < label->sizeHint().width()) {
            cut.append(describeLabel(label) + QStringLiteral(": needs %1 wide").arg(label->sizeHint().width()));
        }
        for (QWidget *outer = label->parentWidget(); outer && outer != root->parentWidget(); outer = outer->parentWidget()) {
            if (qobject_cast<QAbstractScrollArea *>(outer->parentWidget()))
                break; // a scroll area's viewport: its content scrolls
            const QRect inOuter(label->mapTo(outer, QPoint(0, 0)), label->size());
            if (!outer->rect().contains(inOuter)) {
                cut.append(describeLabel(label) + QStringLiteral(": reaches outside %1 (%2x%3)")
                                                      .arg(QString::fromLatin1(outer->metaObject()->className()))
                                                      .arg(outer->width())
                                                      .arg(outer->height()));
                break;
            }
        }
    }
    return cut;
}

} // namespace tandro::test

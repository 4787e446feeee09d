// Checks that a view shows the whole of its texts: every label as large as its text needs and never clipped.
#pragma once

#include "ui/common/Toolkit.h"

#include <QAbstractScrollArea>
#include <QFontMetricsF>
#include <QLabel>
#include <QRegularExpression>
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

// The words a wrapping label would break across lines: every visible
// wrapping TextLabel or QLabel under `root` narrower than one of its words
// (a word up to `longestWord` characters: a path or an address may wrap
// anywhere). One line per label, naming the word and both widths.
inline QStringList brokenWords(QWidget *root, int longestWord = 24)
{
    QStringList broken;
    const auto check = [&](QWidget *label, const QString &text, const QFont &font, const QString &kind) {
        if (!label->isVisibleTo(root) || label->width() <= 0)
            return;
        const QFontMetricsF metrics(font);
        static const QRegularExpression space(QStringLiteral("\\s+"));
        for (const QString &word : text.split(space, Qt::SkipEmptyParts)) {
            if (word.size() > longestWord)
                continue;
            const qreal needed = metrics.horizontalAdvance(word);
            if (needed > label->width() + 0.5) {
                broken.append(QStringLiteral("%1 \"%2\": \"%3\" needs %4, has %5")
                                  .arg(kind, text.left(40), word)
                                  .arg(needed, 0, 'f', 1)
                                  .arg(label->width()));
                return;
            }
        }
    };
    for (ui::TextLabel *label : root->findChildren<ui::TextLabel *>())
        if (label->hasHeightForWidth())
            check(label, label->text(), label->fontSpec().font(), QStringLiteral("TextLabel"));
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->wordWrap() && label->textFormat() != Qt::RichText)
            check(label, label->text(), label->font(), QStringLiteral("QLabel"));
    return broken;
}

} // namespace tandro::test

// The chat footer's model picker: a search over the models grouped by provider, picked by mouse or keys.
#pragma once

#include "model/AIService.h"
#include "ui/chat/ChatBinding.h"
#include "ui/common/Theme.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace tandro::ui {

class ChatPillButton;

// One model of the picker: the selection bar, the name with the recommended
// and long-wait marks, the description and the price badge.
class ModelRowView final : public QAbstractButton {
    Q_OBJECT
public:
    ModelRowView(const AIService &service, bool isSelected, bool isHighlighted, QWidget *parent = nullptr);
    const QString &modelId() const { return m_id; }
    bool isSelectedRow() const { return m_selected; }
    bool isHighlightedRow() const { return m_highlighted; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_id;
    bool m_selected;
    bool m_highlighted;
};

// The model picker of the chat footer: a search field over the selectable
// models grouped by provider, picked with the mouse or the keyboard (Up and
// Down move the highlight, Return picks, Escape closes). The owner filters
// the models by the search text; the picker groups, orders and selects.
class AIServicePickerPopover final : public QWidget {
    Q_OBJECT
public:
    struct Section {
        QString title; // empty for the untitled group
        QList<AIService> models;
    };

    // filteredModels is read again whenever the search text changes.
    AIServicePickerPopover(ChatBinding<QString> searchText, ChatBinding<bool> isPresented,
                           ChatBinding<AIService> selectedService, std::function<QList<AIService>()> filteredModels,
                           QWidget *parent = nullptr);

    // Untitled (sorted by price, unpriced last, stable), "OpenRouter",
    // "Custom", "GitHub Copilot"; empty groups left out.
    static QList<Section> sections(const QList<AIService> &models);
    static QList<AIService> flatOrder(const QList<AIService> &models);
    // "2x", "1.5x".
    static QString priceLabel(double multiplier);
    static DynamicColor priceColor(double multiplier);

    // A key pressed in the search field; returns whether it was consumed.
    bool handleKey(int key, bool isAutoRepeat = false);
    // Reads the owner's list again (its size may have changed).
    void reloadModels();

    int highlightedIndex() const { return m_highlightedIndex; }
    QLineEdit *searchField() const { return m_search; }
    QList<ModelRowView *> rows() const { return m_rows; }
    QStringList sectionTitles() const { return m_sectionTitles; }
    bool isShowingNoResults() const { return m_noResults; }
    // The section title pinned over the top of the list; empty when none.
    QString pinnedSectionTitle() const;
    QAbstractButton *clearButton() const;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void pick(const AIService &service);
    void setHighlightedIndex(int index);
    void rebuild();
    void updatePinnedHeader();
    static QWidget *sectionHeader(const QString &title, qsizetype count, QWidget *parent = nullptr);

    ChatBinding<QString> m_searchText;
    ChatBinding<bool> m_isPresented;
    ChatBinding<AIService> m_selectedService;
    std::function<QList<AIService>()> m_filteredModels;
    QList<AIService> m_models;
    QList<AIService> m_flat;
    int m_highlightedIndex = 0;
    bool m_noResults = false;
    QLineEdit *m_search;
    ChatPillButton *m_clear;
    QScrollArea *m_scroll;
    QWidget *m_list = nullptr;
    QList<ModelRowView *> m_rows;
    QStringList m_sectionTitles;
    QList<std::pair<QWidget *, qsizetype>> m_headers; // header and its section's size
    QWidget *m_pinned = nullptr;
    QString m_pinnedTitle;
};

} // namespace tandro::ui

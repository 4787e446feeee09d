// The sheets for picking the project's indexed files and framework documentation to add to the context.
#pragma once

#include "model/MentionOption.h"
#include "ui/chat/ChatView.h"

#include <QAbstractButton>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// The two picking sheets of the chat window: the project's indexed files and
// Apple's framework documentation. Both list what the mention source gives,
// search it on every keystroke, let the user tick any number of entries and
// hand the ticked ones to their owner on "Add to Context".
//
//   auto source = std::make_shared<MentionServicePickerSource>(mentionService);
//   chatView->setIndexedFilesSheet(MentionPickerSheet::builder(MentionPickerSheet::Kind::files, source));
//   chatView->setAppleDocsSheet(MentionPickerSheet::builder(MentionPickerSheet::Kind::docs, source));
//
// Ticks are kept by the entry's stable key (a file's path, a framework's
// documentation identifier), not by the option's id, which the source makes
// anew for every list: a tick survives a search, and "Add to Context" passes
// every ticked entry, those of the current list first in list order, then the
// others in the order they were ticked. A search overtaken by a later one (or
// by a search typed before the first load ends) is dropped when it answers.
namespace tandro {
class MentionService;
}

namespace tandro::ui {

// What the sheets ask for; MentionService answers in the application.
class MentionPickerSourceProtocol {
public:
    virtual ~MentionPickerSourceProtocol() = default;
    virtual QCoro::Task<QList<MentionOption>> getIndexedFileOptions(int limit) = 0;
    virtual QCoro::Task<qint64> countIndexedFiles() = 0;
    virtual QCoro::Task<QList<MentionOption>> searchIndexedFiles(QString query, int limit) = 0;
    virtual QCoro::Task<QList<MentionOption>> getAppleFrameworkOptions() = 0;
    virtual QCoro::Task<QList<MentionOption>> searchAppleFrameworks(QString query) = 0;
};

class MentionServicePickerSource final : public MentionPickerSourceProtocol {
public:
    explicit MentionServicePickerSource(std::shared_ptr<MentionService> service);
    QCoro::Task<QList<MentionOption>> getIndexedFileOptions(int limit) override;
    QCoro::Task<qint64> countIndexedFiles() override;
    QCoro::Task<QList<MentionOption>> searchIndexedFiles(QString query, int limit) override;
    QCoro::Task<QList<MentionOption>> getAppleFrameworkOptions() override;
    QCoro::Task<QList<MentionOption>> searchAppleFrameworks(QString query) override;

private:
    std::shared_ptr<MentionService> m_service;
};

class MentionPickerRow;
class SearchFieldBox;
class TextButton;
class TextLabel;

class MentionPickerSheet final : public QWidget {
    Q_OBJECT
public:
    enum class Kind { files, docs };
    static constexpr int fileListLimit = 100;
    static constexpr int fileSearchLimit = 50;

    MentionPickerSheet(Kind kind, std::shared_ptr<MentionPickerSourceProtocol> source,
                       std::function<void(QList<MentionOption>)> onSelected, std::function<void()> close,
                       QWidget *parent = nullptr);

    // For ChatView::setIndexedFilesSheet / setAppleDocsSheet.
    static ChatView::PickerSheetBuilder builder(Kind kind, std::shared_ptr<MentionPickerSourceProtocol> source);

    // The key a tick is kept under.
    static QString selectionKey(const MentionOption &option);

    Kind kind() const { return m_kind; }
    bool isLoading() const { return m_loading; }
    const QList<MentionOption> &options() const { return m_options; }
    qint64 totalFilesCount() const { return m_totalFiles; }
    int selectedCount() const { return int(m_selected.size()); }
    bool isSelected(const MentionOption &option) const { return m_selected.contains(selectionKey(option)); }
    // What "Add to Context" passes now.
    QList<MentionOption> chosenOptions() const;

    // The widgets a test or a screen reader drives.
    SearchFieldBox *searchField() const { return m_search; }
    QList<MentionPickerRow *> rows() const { return m_rows; }
    TextLabel *countLabel() const { return m_count; }
    TextLabel *selectedLabel() const { return m_selectedLabel; }
    TextButton *addButton() const { return m_add; }
    TextButton *cancelButton() const { return m_cancel; }
    QWidget *loadingState() const { return m_loadingState; }
    QWidget *emptyState() const { return m_emptyState; }
    // The empty state's symbol and two lines, as shown.
    QStringList emptyStateTexts() const;

    void toggle(const MentionOption &option);
    void setSearchText(const QString &text);

private:
    void startFirstLoad();
    void showOptions(QList<MentionOption> options);
    void updateContent();
    void updateCounts();
    void confirm();

    static QCoro::Task<void> firstLoad(QPointer<MentionPickerSheet> self, std::shared_ptr<MentionPickerSourceProtocol> source,
                                       Kind kind, quint64 generation);
    static QCoro::Task<void> search(QPointer<MentionPickerSheet> self, std::shared_ptr<MentionPickerSourceProtocol> source,
                                    Kind kind, QString text, quint64 generation);

    Kind m_kind;
    std::shared_ptr<MentionPickerSourceProtocol> m_source;
    std::function<void(QList<MentionOption>)> m_onSelected;
    std::function<void()> m_close;

    QString m_searchText;
    QList<MentionOption> m_options;
    bool m_loading = true;
    qint64 m_totalFiles = 0;
    QMap<QString, MentionOption> m_selected;
    QStringList m_tickOrder;
    // Each load and search takes the next number; an answer for an older one is dropped.
    quint64 m_generation = 0;

    SearchFieldBox *m_search = nullptr;
    TextLabel *m_count = nullptr;
    TextLabel *m_selectedLabel = nullptr;
    TextButton *m_add = nullptr;
    TextButton *m_cancel = nullptr;
    QWidget *m_loadingState = nullptr;
    QWidget *m_emptyState = nullptr;
    class SymbolView *m_emptySymbol = nullptr;
    TextLabel *m_emptyTitle = nullptr;
    TextLabel *m_emptyText = nullptr;
    class QScrollArea *m_scroll = nullptr;
    QWidget *m_listContent = nullptr;
    QList<MentionPickerRow *> m_rows;
};

// One entry of a picking sheet: tick, icon, title and subtitle; a click
// anywhere on it toggles.
class MentionPickerRow final : public QWidget {
    Q_OBJECT
public:
    MentionPickerRow(MentionPickerSheet::Kind kind, const MentionOption &option, bool selected, QWidget *parent = nullptr);
    const MentionOption &option() const { return m_option; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QAbstractButton *button() const;
    TextLabel *subtitleLabel() const { return m_subtitle; }

Q_SIGNALS:
    void toggled();

private:
    MentionPickerSheet::Kind m_kind;
    MentionOption m_option;
    bool m_selected;
    class RowButton *m_button;
    class SymbolView *m_tick;
    TextLabel *m_subtitle = nullptr;
};

} // namespace tandro::ui

Q_DECLARE_METATYPE(tandro::ui::MentionPickerSheet::Kind)

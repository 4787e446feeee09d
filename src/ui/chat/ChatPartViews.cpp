// How change summaries, tool runs and the other message parts are drawn, and apply and undo run once.
#include "ui/chat/ChatPartViews.h"

#include "chat/ChatViewModel.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatMessageText.h"
#include "ui/chat/CodeApplicationProgressView.h"
#include "ui/chat/CommandExecutionView.h"
#include "ui/chat/MessageImageView.h"
#include "ui/chat/PlanStepUpdateView.h"
#include "ui/chat/ThinkingView.h"

#include <QPointer>

namespace tandro::ui {

namespace {

// A context that brings no clock gets the system's, so the makers below can pass a reference on
// without a check of their own.
Clock &partClock(const MessagePartContext &context) { return context.clock ? *context.clock : Clock::system(); }

// Hands back the very widget it was given, so a maker can end in one expression and the updaters
// below can cast that widget to the type that was made.
QWidget *framedPart(QWidget *view, const MessagePartContext &context)
{
    applyPartFrame(view, context.isFromUser);
    return view;
}

// Gathers what the model holds about one change set, looked up by its id. It is read when the
// summary is made and again on each signal connected in makeChangeSummary, so a flag added here
// needs its change signal in that list, or the summary keeps showing the old value.
ChangeSetFlags changeSetFlags(const ChatChanges *changes, const QUuid &id)
{
    ChangeSetFlags flags;
    if (!changes)
        return flags;
    flags.isAutoApplyEnabled = changes->autoApply();
    flags.isAutoApplied = changes->appliedIds().contains(id);
    // An id without an entry counts as having no error.
    flags.hasError = changes->errorMap().value(id, false);
    flags.isUndone = changes->undoneIds().contains(id);
    // Turned round: the model lists the sets that cannot be undone, so an id it does not list can
    // be.
    flags.canUndo = !changes->snapshotlessIds().contains(id);
    flags.editedFiles = changes->editedFileQuestions().value(id);
    flags.editedBeforeApply = changes->applyQuestions().value(id);
    flags.gitNotice = changes->gitNotices().value(id);
    return flags;
}

// Applies or undoes a change set once at a time; an undone change set is
// not undone again, an applied one not applied again. With a choice, the
// undo answers the question about files changed after the apply.
QCoro::Task<void> runChangeSetAction(QPointer<ChatChanges> model, QPointer<MessagePartEnvironment> environment,
                                     ChangeSet changeSet, bool undo, std::optional<EditedFilesChoice> choice = std::nullopt)
{
    // Null once the model is destroyed. An action kept by a summary can outlive it and then does
    // nothing.
    if (!model)
        co_return;
    // Copied out first, because changeSet is moved into the call below and the id is needed again
    // after it.
    const QUuid id = changeSet.id;
    // The mark is kept in the environment, not in the widget, so it still holds when the summary
    // is drawn anew while an action runs.
    if (environment && environment->isBusy(id))
        co_return;
    // Just the set that matches the direction is asked: with undo true an id in undoneIds ends
    // here, with undo false one in appliedIds.
    if (undo ? model->undoneIds().contains(id) : model->appliedIds().contains(id))
        co_return;
    // Nothing suspends between the check above and this mark, so a second click finds either no
    // action or a marked one.
    if (environment)
        environment->setBusy(id, true);
    // A failure is held until the mark is cleared. Let through at once, it would leave the change
    // set busy and block later attempts.
    std::exception_ptr failure;
    try {
        // The model was checked at the start and nothing has suspended since. It is not touched
        // after the await, during which it may be destroyed. A choice counts only together with
        // undo.
        if (undo && choice)
            co_await model->answerEditedFiles(std::move(changeSet), *choice);
        else if (undo)
            co_await model->undo(std::move(changeSet));
        else
            co_await model->apply(std::move(changeSet));
    } catch (...) {
        failure = std::current_exception();
    }
    // Asked again, as the environment may have gone while the action was suspended.
    if (environment)
        environment->setBusy(id, false);
    if (failure)
        std::rethrow_exception(failure);
}

// Answers Apply's question about files edited since the change was
// computed, once at a time.
QCoro::Task<void> answerApplyQuestion(QPointer<ChatChanges> model, QPointer<MessagePartEnvironment> environment,
                                      ChangeSet changeSet, bool applyAnyway)
{
    if (!model)
        co_return;
    const QUuid id = changeSet.id;
    // Shares its mark with runChangeSetAction, so an answer cannot start while an apply or undo of
    // the same set is running, nor the other way round.
    if ((environment && environment->isBusy(id)) || model->appliedIds().contains(id))
        co_return;
    if (environment)
        environment->setBusy(id, true);
    // Held back as in runChangeSetAction, so that the mark is cleared before the caller sees the
    // failure.
    std::exception_ptr failure;
    try {
        co_await model->answerApplyQuestion(std::move(changeSet), applyAnyway);
    } catch (...) {
        failure = std::current_exception();
    }
    if (environment)
        environment->setBusy(id, false);
    if (failure)
        std::rethrow_exception(failure);
}

// Ties one summary to the model in both directions: its buttons and answers start the coroutines
// above, and the model's signals bring its flags up to date. Without a model it gets empty actions
// and default flags.
QWidget *makeChangeSummary(const ChangeSet &set, const MessagePartContext &context)
{
    QPointer<ChatChanges> model(context.viewModel ? context.viewModel->changes() : nullptr);
    QPointer<MessagePartEnvironment> environment(context.environment);
    CodeChangesSummaryView::Action apply;
    CodeChangesSummaryView::Action undo;
    if (model) {
        // These lambdas are not coroutines themselves. They copy their captures into the
        // parameters of runChangeSetAction, so a running action does not depend on the summary
        // that started it.
        apply = [model, environment, set] { return runChangeSetAction(model, environment, set, false); };
        undo = [model, environment, set] { return runChangeSetAction(model, environment, set, true); };
    }
    auto *view = new CodeChangesSummaryView(set, std::move(apply), std::move(undo), changeSetFlags(model, set.id),
                                            partClock(context));
    if (model) {
        // The answer about edited files is an undo with a choice, and so passes the same busy and
        // undoneIds checks as the plain undo.
        view->setEditedFilesAnswer([model, environment, set](EditedFilesChoice choice) {
            return runChangeSetAction(model, environment, set, true, choice);
        });
        view->setApplyQuestionAnswer([model, environment, set](bool applyAnyway) {
            return answerApplyQuestion(model, environment, set, applyAnyway);
        });
    }
    if (environment) {
        if (environment->codeFileDetailPresenter())
            view->setCodeFileDetailPresenter(environment->codeFileDetailPresenter());
        if (environment->modifiedFilesPresenter())
            view->setModifiedFilesPresenter(environment->modifiedFilesPresenter());
    }
    if (model) {
        const QUuid id = set.id;
        const auto follow = [view, model, id] { view->setFlags(changeSetFlags(model, id)); };
        // One slot serves all these signals and reads the flags afresh, whichever changed. The
        // view is the connection's context, so the connection ends with it and the plain pointer
        // in follow is not used afterwards.
        for (auto signal : {&ChatChanges::autoApplyChanged, &ChatChanges::appliedIdsChanged,
                            &ChatChanges::undoneIdsChanged, &ChatChanges::errorMapChanged,
                            &ChatChanges::snapshotlessIdsChanged, &ChatChanges::editedFileQuestionsChanged,
                            &ChatChanges::gitNoticesChanged, &ChatChanges::applyQuestionsChanged})
            QObject::connect(model.data(), signal, view, follow);
    }
    return framedPart(view, context);
}

QWidget *makeCommandExecution(const CommandExecution &execution, const MessagePartContext &context)
{
    // This command draws nothing. The updater in installChatPartViews must agree, and accepts just
    // a null view for it.
    if (execution.command == u"create_plan")
        return nullptr;
    if (execution.command == u"update_plan_step") {
        ChatPlans *plans = context.viewModel ? context.viewModel->plans() : nullptr;
        auto *view = new PlanStepUpdateView(execution, plans ? plans->activePlan() : std::optional<Plan>(),
                                            partClock(context));
        // Qt drops the connection when either the plans or the view is destroyed, so both can be
        // captured as plain pointers.
        if (plans)
            QObject::connect(plans, &ChatPlans::activePlanChanged, view,
                             [view, plans] { view->setPlan(plans->activePlan()); });
        return framedPart(view, context);
    }
    return framedPart(new CommandExecutionView(execution, partClock(context)), context);
}

// No environment and no result yet look the same to the row: both are an empty optional.
std::optional<QString> toolResultFor(const MessagePartContext &context, const QString &callId)
{
    if (!context.environment)
        return std::nullopt;
    return context.environment->toolResult(callId);
}

} // namespace

void MessagePartEnvironment::setConversation(const QList<ChatMessage> &messages)
{
    if (m_results.rebuild(messages))
        Q_EMIT toolResultsChanged();
}

// A mark is not counted: after two calls with true, one with false clears it. Callers therefore
// check isBusy before they set it, as both coroutines above do.
void MessagePartEnvironment::setBusy(const QUuid &changeSetId, bool busy)
{
    if (busy)
        m_busy.insert(changeSetId);
    else
        m_busy.remove(changeSetId);
}

// Registers two functions for each kind of part: the first makes the widget, the second brings an
// existing one up to date and returns false when it cannot stand for the new part.
void installChatPartViews(MessagePartViews &views)
{
    using Kind = MessageContent::Kind;
    views.setKind(Kind::changeSummary,
                  {[](const MessageContent &part, const MessagePartContext &context) -> QWidget * {
                       return makeChangeSummary(part.get<ChangeSet>(), context);
                   },
                   [](QWidget *view, const MessageContent &part, const MessagePartContext &) {
                       // The flags follow the view model; a changed set is drawn anew.
                       return static_cast<CodeChangesSummaryView *>(view)->changeSet() == part.get<ChangeSet>();
                   }});
    views.setKind(Kind::codeApplicationProgress,
                  {[](const MessageContent &part, const MessagePartContext &context) -> QWidget * {
                       return framedPart(new CodeApplicationProgressView(part.get<CodeApplicationProgress>(), partClock(context)),
                                         context);
                   },
                   [](QWidget *view, const MessageContent &part, const MessagePartContext &) {
                       // No identity is compared: an existing progress view takes over whatever
                       // progress the part now holds.
                       static_cast<CodeApplicationProgressView *>(view)->setProgress(part.get<CodeApplicationProgress>());
                       return true;
                   }});
    views.setKind(Kind::commandExecution,
                  {[](const MessageContent &part, const MessagePartContext &context) -> QWidget * {
                       return makeCommandExecution(part.get<CommandExecution>(), context);
                   },
                   [](QWidget *view, const MessageContent &part, const MessagePartContext &) {
                       const auto &execution = part.get<CommandExecution>();
                       // Matches the null that makeCommandExecution returns; a widget left from
                       // another command is refused.
                       if (execution.command == u"create_plan")
                           return view == nullptr;
                       if (execution.command == u"update_plan_step") {
                           // This kind has two widget types, so the cast is checked. A null view
                           // or a CommandExecutionView gives null here and is refused, as is a row
                           // whose execution has another id.
                           auto *row = qobject_cast<PlanStepUpdateView *>(view);
                           if (!row || row->execution().id != execution.id)
                               return false;
                           row->setExecution(execution);
                           return true;
                       }
                       auto *row = qobject_cast<CommandExecutionView *>(view);
                       if (!row || row->execution().id != execution.id)
                           return false;
                       row->setExecution(execution);
                       return true;
                   }});
    views.setKind(Kind::toolCall,
                  {[](const MessageContent &part, const MessagePartContext &context) -> QWidget * {
                       const auto &call = part.get<ToolCall>();
                       auto *view = new ToolCallRowView(call, toolResultFor(context, call.id), partClock(context));
                       if (MessagePartEnvironment *environment = context.environment) {
                           QPointer<MessagePartEnvironment> source(environment);
                           // The row's call is read when the signal arrives, not captured now,
                           // because the updater below may have replaced it since.
                           QObject::connect(environment, &MessagePartEnvironment::toolResultsChanged, view, [view, source] {
                               if (source)
                                   view->setCall(view->call(), source->toolResult(view->call().id));
                           });
                       }
                       return framedPart(view, context);
                   },
                   [](QWidget *view, const MessageContent &part, const MessagePartContext &context) {
                       // Keyed by the call id: the same call keeps its row.
                       auto *row = static_cast<ToolCallRowView *>(view);
                       const auto &call = part.get<ToolCall>();
                       if (row->call().id != call.id)
                           return false;
                       // The result is looked up again along with the call, so an update does not
                       // wait for toolResultsChanged.
                       row->setCall(call, toolResultFor(context, call.id));
                       return true;
                   }});
    views.setKind(Kind::thinking,
                  {[](const MessageContent &part, const MessagePartContext &context) -> QWidget * {
                       const auto &thinking = part.get<MessageContent::Thinking>();
                       return framedPart(new ThinkingView(thinking.text, thinking.isStreaming, partClock(context)), context);
                   },
                   [](QWidget *view, const MessageContent &part, const MessagePartContext &) {
                       const auto &thinking = part.get<MessageContent::Thinking>();
                       static_cast<ThinkingView *>(view)->setThinking(thinking.text, thinking.isStreaming);
                       return true;
                   }});
    views.setKind(Kind::image,
                  {[](const MessageContent &part, const MessagePartContext &context) -> QWidget * {
                       return framedPart(new MessageImageView(part.get<ImageAttachment>()), context);
                   },
                   [](QWidget *view, const MessageContent &part, const MessagePartContext &) {
                       // An image view is never altered: it stays while the attachment is equal,
                       // and is refused otherwise.
                       return static_cast<MessageImageView *>(view)->attachment() == part.get<ImageAttachment>();
                   }});
}

} // namespace tandro::ui

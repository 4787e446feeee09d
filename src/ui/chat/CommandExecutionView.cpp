// How a tool or terminal run's row and details are built, its JSON arguments shown as received.
#include "ui/chat/CommandExecutionView.h"

#include "base/Text.h"
#include "ui/chat/ChatMessageText.h"
#include "ui/chat/ChatRowWidgets.h"
#include "ui/common/Popover.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QScrollArea>

#include <algorithm>

namespace tandro::ui {

namespace {

// A JSON value of already validated text; scalars keep their text as received.
struct ArgumentsJsonNode {
    enum class Kind { object, array, scalar } kind = Kind::scalar;
    // Holds numbers, literals and strings exactly as they were typed, a string with its quotes and
    // escapes. It stays empty for objects and arrays.
    QString raw;
    // The three member vectors run in parallel: index i in each belongs to the same member, in the
    // order of the text. Sorting must therefore go through indexes and not reorder one vector
    // alone.
    std::vector<QString> memberTokens; // keys as written
    std::vector<QString> memberKeys;   // decoded keys, for sorting
    std::vector<ArgumentsJsonNode> memberValues;
    std::vector<ArgumentsJsonNode> items;
};

// Recursive descent over text that formatJSON has already had accepted by QJsonDocument. It checks
// no syntax itself: colons and closing brackets are stepped over unseen, so text that has not been
// validated would give a wrong tree and no error.
class ArgumentsJsonReader {
public:
    explicit ArgumentsJsonReader(const QString &text) : m_text(text) {}

    // Reads one value at m_pos and leaves m_pos just after it; nested values recurse on the same
    // position. For {"a":[1]} the outer call takes the key and the colon, the inner call consumes
    // [1], and the outer one then sees the closing brace.
    ArgumentsJsonNode value()
    {
        skipSpace();
        ArgumentsJsonNode node;
        const QChar c = peek();
        if (c == u'{') {
            node.kind = ArgumentsJsonNode::Kind::object;
            ++m_pos;
            skipSpace();
            if (peek() == u'}') {
                ++m_pos;
                return node;
            }
            for (;;) {
                skipSpace();
                const QString key = stringToken();
                skipSpace();
                ++m_pos; // ':'
                ArgumentsJsonNode member = value();
                // A repeated key is appended like any other, so both members survive into the
                // output, whereas a QJsonObject would keep one.
                node.memberKeys.push_back(decodedKey(key));
                node.memberTokens.push_back(key);
                node.memberValues.push_back(std::move(member));
                skipSpace();
                if (peek() == u',') {
                    ++m_pos;
                    continue;
                }
                ++m_pos; // '}'
                return node;
            }
        }
        if (c == u'[') {
            node.kind = ArgumentsJsonNode::Kind::array;
            ++m_pos;
            skipSpace();
            if (peek() == u']') {
                ++m_pos;
                return node;
            }
            for (;;) {
                node.items.push_back(value());
                skipSpace();
                if (peek() == u',') {
                    ++m_pos;
                    continue;
                }
                ++m_pos; // ']'
                return node;
            }
        }
        if (c == u'"') {
            node.raw = stringToken();
            return node;
        }
        // Numbers, true, false and null run up to the next separator, closing bracket or white
        // space and are never converted. So 1.0 stays 1.0, and an integer too long for a double
        // keeps its digits.
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && !QStringLiteral(",]} \t\r\n").contains(m_text[m_pos]))
            ++m_pos;
        node.raw = m_text.mid(start, m_pos - start);
        return node;
    }

private:
    // Past the end this gives a null QChar, which matches none of the characters tested for, so
    // looking ahead needs no bounds check at the call.
    QChar peek() const { return m_pos < m_text.size() ? m_text[m_pos] : QChar(); }
    void skipSpace()
    {
        while (m_pos < m_text.size() && (m_text[m_pos] == u' ' || m_text[m_pos] == u'\t' || m_text[m_pos] == u'\n' ||
                                         m_text[m_pos] == u'\r'))
            ++m_pos;
    }
    // Expects m_pos on the opening quote and returns the token with both quotes. A backslash skips
    // two characters so that an escaped quote does not end the string: in "a\"b" the position goes
    // 0, 1, 2, 4, 5, and the quote at 5 closes it.
    QString stringToken()
    {
        const qsizetype start = m_pos++;
        while (m_pos < m_text.size() && m_text[m_pos] != u'"')
            m_pos += m_text[m_pos] == u'\\' ? 2 : 1;
        ++m_pos;
        return m_text.mid(start, m_pos - start);
    }
    static QString decodedKey(const QString &token)
    {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + token.toUtf8() + QByteArray("]"));
        return doc.array().at(0).toString();
    }

    // A reference, not a copy: the text must outlive the reader. formatJSON meets this by using
    // the reader as a temporary within one statement.
    const QString &m_text;
    qsizetype m_pos = 0;
};

// Appends the node at the current end of out; the caller has already written the indent or the key
// in front of it. Only lines inside a container are indented here, two spaces per level. At depth
// 0, {"b":1,"a":[2]} puts "a" first at two spaces, the 2 at four, and the closing brace at none.
// No line break follows the value.
void writeArgumentsJson(const ArgumentsJsonNode &node, int depth, QString &out)
{
    const QString indent(2 * (depth + 1), u' ');
    const QString closingIndent(2 * depth, u' ');
    switch (node.kind) {
    case ArgumentsJsonNode::Kind::scalar: out += node.raw; return;
    case ArgumentsJsonNode::Kind::array:
        if (node.items.empty()) {
            out += QStringLiteral("[]");
            return;
        }
        out += QStringLiteral("[\n");
        for (size_t i = 0; i < node.items.size(); ++i) {
            out += indent;
            writeArgumentsJson(node.items[i], depth + 1, out);
            out += i + 1 < node.items.size() ? QStringLiteral(",\n") : QStringLiteral("\n");
        }
        out += closingIndent + u']';
        return;
    case ArgumentsJsonNode::Kind::object: {
        if (node.memberValues.empty()) {
            out += QStringLiteral("{}");
            return;
        }
        // Sorts indexes, since keys, tokens and values must stay matched. The order is by
        // character code, so B comes before a, and the stable sort leaves members with equal keys
        // in the order they were received.
        std::vector<size_t> order(node.memberValues.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&node](size_t a, size_t b) { return node.memberKeys[a] < node.memberKeys[b]; });
        out += QStringLiteral("{\n");
        for (size_t i = 0; i < order.size(); ++i) {
            out += indent + node.memberTokens[order[i]] + QStringLiteral(": ");
            writeArgumentsJson(node.memberValues[order[i]], depth + 1, out);
            out += i + 1 < order.size() ? QStringLiteral(",\n") : QStringLiteral("\n");
        }
        out += closingIndent + u'}';
        return;
    }
    }
}

// Builds a selectable, wrapping label without a parent; whoever places it takes ownership.
QLabel *detailText(const QString &text, FontSpec font, DynamicColor color)
{
    auto *label = new QLabel;
    // Set before the text so that tool output containing markup is shown literally and not guessed
    // to be rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setScaledFont(label, font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const auto applyColor = [label, color] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color.current());
        palette.setColor(QPalette::Text, color.current());
        label->setPalette(palette);
    };
    applyColor();
    // A palette holds a resolved colour, so it is set again on each appearance change. With the
    // label as context, the connection ends when the label is destroyed, and the captured pointer
    // is not used after that.
    QObject::connect(&Theme::instance(), &Theme::appearanceChanged, label, applyColor);
    return label;
}

// Wraps content, which the scroll area then owns, in a vertical scroller that never grows beyond
// maxHeight.
QScrollArea *boundedScroll(QWidget *content, int maxHeight)
{
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // setWidget turns the content's fill on: turned off after it, the box behind shows through.
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    content->adjustSize();
    scroll->setMaximumHeight(maxHeight);
    // Short content keeps its full height and long content stops at the limit: with a limit of
    // 120, a hint of 40 gives a minimum of 40 and a hint of 500 gives 120.
    scroll->setMinimumHeight(std::min(maxHeight, content->sizeHint().height()));
    return scroll;
}

} // namespace

// Re-indents a JSON object or array with sorted keys. Anything else, including broken JSON, a bare
// scalar or empty text, comes back unchanged.
QString formatJSON(const QString &text)
{
    // The parsed document serves only as validation; the output is built from the original text,
    // because writing the document back would lose the spelling of numbers and escapes. The
    // parser's nesting limit also bounds the recursion of the reader and the writer.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !(doc.isObject() || doc.isArray()))
        return text;
    QString out;
    writeArgumentsJson(ArgumentsJsonReader(text).value(), 0, out);
    return out;
}

QString relativeTime(const QDateTime &date, const QDateTime &now)
{
    // Whole units, rounded down: 59 seconds is "now", 60 is "1m ago", 7199 is "1h ago", 86400 is
    // "1d ago". A date later than now gives a negative count and so also reads "now".
    const qint64 seconds = date.secsTo(now);
    if (seconds < 60)
        return QStringLiteral("now");
    if (seconds < 3600)
        return QString::number(seconds / 60) + QStringLiteral("m ago");
    if (seconds < 86400)
        return QString::number(seconds / 3600) + QStringLiteral("h ago");
    return QString::number(seconds / 86400) + QStringLiteral("d ago");
}

// ---------------------------------------------------------------------------

CommandDetailsPopup::CommandDetailsPopup(const CommandExecution &execution, Clock &clock, QWidget *parent)
    : QWidget(parent)
{
    setScaledFixedWidth(this, 400);
    // Null for a run that is not a tool; this one pointer picks the title, the section names and
    // the symbols below. It points into the argument and is not kept beyond the constructor.
    const auto *tool = std::get_if<CommandExecution::ExecutionType::Tool>(&execution.type.value);
    auto *layout = vstack();

    auto *header = vstack(4, QMargins(16, 16, 16, 12));
    m_title = new TextLabel(tool ? QStringLiteral("Tool Execution") : QStringLiteral("Terminal Command"),
                            textStyle(TextStyle::headline, QFont::Medium, FontDesign::rounded), ThemeColors::textPrimary);
    auto *command = new TextLabel(text::visibleName(execution.command), textStyle(TextStyle::caption, QFont::Normal, FontDesign::monospaced),
                                  ThemeColors::textSecondary);
    command->setMaxLines(1);
    header->addWidget(m_title);
    header->addWidget(command);
    layout->addLayout(header);
    layout->addWidget(new ChatRule);

    auto *content = new QWidget;
    auto *sections = vstack(16, QMargins(16, 12, 16, 12));
    const auto addSection = [this, sections](const QString &symbol, const QString &title, const QString &text) {
        // Title and text are appended together so that sectionText can look one up by the other's
        // index. The label shows the stored text, so both always agree.
        m_sectionTitles.append(title);
        m_sectionTexts.append(text::withVisibleFormatCharacters(text));
        auto *section = vstack(8);
        auto *titleRow = hstack(6);
        titleRow->addWidget(new SymbolView(symbol, 10, ChatColors::textSecondary));
        titleRow->addWidget(new TextLabel(title, textStyle(TextStyle::caption, QFont::DemiBold, FontDesign::rounded),
                                          ChatColors::textSecondary),
                            1);
        section->addLayout(titleRow);
        auto *box = new RoundedPanel(ChatColors::backgroundTertiary, 6);
        auto *boxLayout = vstack(0, padding(8));
        boxLayout->addWidget(boundedScroll(detailText(m_sectionTexts.last(), ChatFonts::monospaced10, ChatColors::textPrimary), 120));
        box->setLayout(boxLayout);
        section->addWidget(box);
        sections->addLayout(section);
    };
    // A missing or empty value gets no section at all. These two conditions mirror hasDetails,
    // which decides whether the popup opens; change them together, or a click could open a popup
    // without sections.
    if (tool && tool->arguments && !tool->arguments->isEmpty())
        addSection(QStringLiteral("list.bullet.rectangle"), QStringLiteral("Arguments"), formatJSON(*tool->arguments));
    if (execution.output && !execution.output->isEmpty())
        addSection(tool ? QStringLiteral("arrow.down.doc.fill") : QStringLiteral("terminal.fill"),
                   tool ? QStringLiteral("Result") : QStringLiteral("Output"), *execution.output);

    const RunStatusLook look = runStatusLook(execution.status);
    auto *footer = hstack(4);
    footer->addWidget(new SymbolView(look.symbol, 10, look.color.opacity(kRunIconOpacity)));
    const FontSpec footerFont = textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded);
    footer->addWidget(new TextLabel(look.label, footerFont, ChatColors::textSecondary));
    footer->addStretch(1);
    // Computed once, when the popup is built: the age does not advance while the popup stays open.
    m_age = new TextLabel(relativeTime(execution.timestamp, clock.now()), footerFont, ChatColors::textSecondary);
    m_age->setWordWrap(false);
    footer->addWidget(m_age);
    sections->addLayout(footer);
    // The layout must be in place before boundedScroll measures the content, or its height hint
    // would not count the sections. The footer scrolls along with them, while the header stays
    // fixed above.
    content->setLayout(sections);
    layout->addWidget(boundedScroll(content, 300));
    setLayout(layout);
}

QString CommandDetailsPopup::sectionText(const QString &title) const
{
    // Titles must match exactly: a tool's output is filed under "Result", a terminal run's under
    // "Output". An absent section gives an empty string.
    const qsizetype index = m_sectionTitles.indexOf(title);
    return index < 0 ? QString() : m_sectionTexts.at(index);
}

QString CommandDetailsPopup::titleText() const { return m_title->text(); }
QString CommandDetailsPopup::ageText() const { return m_age->text(); }

// ---------------------------------------------------------------------------

CommandExecutionView::~CommandExecutionView()
{
    // The popover goes first: its closing must not reach a half-destroyed row.
    if (m_popover) {
        // Cuts the link to the lambda in openDetailsIfAvailable, which would otherwise write to
        // this row's members. Left to QWidget's destructor, the popover, a child of this row,
        // would be deleted after those members were gone.
        disconnect(m_popover, nullptr, this, nullptr);
        delete m_popover.data();
    }
}

CommandExecutionView::CommandExecutionView(const CommandExecution &execution, Clock &clock, QWidget *parent)
    : QWidget(parent), m_execution(execution), m_clock(clock)
{
    m_button = new ChatRowButton;
    auto *row = hstack(8, padding(12, 10));
    m_icon = new TurningSymbol(clock, QString(), 12, SystemColors::blue);
    m_command = new TextLabel(QString(), ChatFonts::monospaced11, ChatColors::textPrimary);
    m_command->setMaxLines(1);
    m_errorMark = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 10, SystemColors::red.opacity(0.7));
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addWidget(m_command, 1, Qt::AlignVCenter);
    row->addWidget(m_errorMark, 0, Qt::AlignVCenter);
    m_button->setLayout(row);
    connect(m_button, &QAbstractButton::clicked, this, &CommandExecutionView::openDetailsIfAvailable);
    auto *layout = vstack();
    layout->addWidget(m_button);
    setLayout(layout);
    // The icon and the command label were created empty; this fills them from the execution.
    refresh();
}

bool CommandExecutionView::hasDetails(const CommandExecution &execution)
{
    const auto *tool = std::get_if<CommandExecution::ExecutionType::Tool>(&execution.type.value);
    return (tool && tool->arguments && !tool->arguments->isEmpty()) || (execution.output && !execution.output->isEmpty());
}

void CommandExecutionView::refresh()
{
    // Copies the execution into the row's widgets, without starting or stopping the icon's
    // turning; showEvent and setExecution do that.
    const RunStatusLook look = runStatusLook(m_execution.status);
    m_icon->setSymbol(look.symbol);
    m_icon->setColor(look.color.opacity(kRunIconOpacity));
    m_button->setBackground(look.color.opacity(0.06), 8, look.color.opacity(kRunIconOpacity * 0.3), 1.5);
    m_command->setText(text::visibleName(m_execution.command));
    // Depends on the message alone, not on the status.
    m_errorMark->setVisible(m_execution.errorMessage && !m_execution.errorMessage->isEmpty());
    // How the run went is read with its name, as its colour and symbol show it.
    QString state;
    switch (m_execution.status) {
    case CommandExecution::Status::running: state = QStringLiteral("running"); break;
    case CommandExecution::Status::completed: state = QStringLiteral("completed"); break;
    case CommandExecution::Status::failed: state = QStringLiteral("failed"); break;
    case CommandExecution::Status::cancelled: state = QStringLiteral("cancelled"); break;
    }
    // Reads the label's text, so it must come after the label is set above.
    m_button->setAccessibleName(m_command->text() + QStringLiteral(", ") + state);
}

void CommandExecutionView::setExecution(const CommandExecution &execution)
{
    // An identical update leaves open details untouched, with their scroll position and text
    // selection.
    if (execution == m_execution)
        return;
    // Taken before m_execution is overwritten, as the end of a run can only be seen by comparing
    // old and new status.
    const bool wasRunning = m_execution.status == CommandExecution::Status::running;
    m_execution = execution;
    refresh();
    if (wasRunning && execution.status != CommandExecution::Status::running)
        m_icon->stopTurning();
    if (m_popover && m_popup) {
        // The open details follow the run.
        auto *popup = new CommandDetailsPopup(m_execution, m_clock);
        // replaceWidget hands back the old layout item, which the caller must delete. The item
        // does not own its widget, so the old popup needs its own deletion on the next line.
        delete m_popover->stack()->replaceWidget(m_popup, popup);
        m_popup->deleteLater();
        m_popup = popup;
        m_popover->adjustSize();
    }
}

void CommandExecutionView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only coming on screen starts the spinner, and only once.
    if (!m_shown && m_execution.status == CommandExecution::Status::running)
        m_icon->startTurning();
    // Set whatever the status is, so a row first shown after its run ended does not turn, and
    // hiding and showing the row again does not restart the icon.
    m_shown = true;
}

void CommandExecutionView::openDetailsIfAvailable()
{
    // One popover at a time: a click while one is open does nothing, nor does a click on a run
    // with neither arguments nor output.
    if (!hasDetails(m_execution) || m_popover)
        return;
    m_popover = new PopoverCard(12, this);
    m_popup = new CommandDetailsPopup(m_execution, m_clock);
    m_popover->stack()->addWidget(m_popup);
    // The popover is itself the sender here, so it is deleted later and not inside its own signal.
    // Clearing both pointers lets the next click build new details and keeps setExecution from
    // updating a closed popup.
    connect(m_popover, &PopoverCard::closed, this, [this] {
        if (m_popover)
            m_popover->deleteLater();
        m_popover = nullptr;
        m_popup = nullptr;
    });
    m_popover->popup(m_button);
}

// The width ignores the command's length, so short and long commands ask for the same width; only
// the height comes from the layout.
QSize CommandExecutionView::sizeHint() const { return {kMessagePartMaxWidth, QWidget::sizeHint().height()}; }

} // namespace tandro::ui

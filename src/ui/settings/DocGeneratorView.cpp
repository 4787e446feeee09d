// How the documentation generator page builds its controls and shows what the store accepted.
#include "ui/settings/DocGeneratorView.h"

#include "ui/common/AlertSheet.h"

#include "base/Async.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/settings/GeneratorPageWidgets.h"
#include "ui/models/GeneratorSettingsViewModels.h"
#include "ui/settings/SettingsWidgets.h"

#include <QShowEvent>

namespace tandro::ui {

namespace {

// Builds the documentation generator page and keeps its controls equal to the view model. A change
// by the user goes to the matching update method, and refresh() then reads every value back, so a
// control never keeps a value that the view model didn't take. Settings are loaded when the page
// is shown, not when it's built, and a spinner replaces the content while that runs. The style
// names here select the caption and the sample comment, so they must match the option strings
// exactly.
const QString docCStyle = QStringLiteral("Swift DocC");
const QString jazzyStyle = QStringLiteral("Jazzy");

} // namespace

// An unknown style gives a null string, which leaves the caption under the style control blank.
QString docStyleDescription(const QString &style)
{
    if (style == docCStyle)
        return QStringLiteral("Apple's official documentation format with modern interactive previews");
    if (style == jazzyStyle)
        return QStringLiteral("Popular third-party tool generating beautiful HTML documentation");
    return {};
}

// Only the first style is tested; any other value, known or not, gets the block comment sample. An
// unknown style thus shows a preview but no description.
QString docStylePreview(const QString &style)
{
    if (style == docCStyle)
        return QStringLiteral("/// Authenticates a user with credentials.\n"
                              "///\n"
                              "/// - Parameters:\n"
                              "///   - email: The user's email address\n"
                              "///   - password: The user's password\n"
                              "/// - Returns: An authentication token\n"
                              "/// - Throws: `AuthError.invalidCredentials`");
    return QStringLiteral("/**\n"
                          " Authenticates a user with credentials.\n"
                          "\n"
                          " @param email The user's email\n"
                          " @param password The user's password\n"
                          " @return An authentication token\n"
                          " @throws AuthError.invalidCredentials\n"
                          "*/");
}

DocGeneratorView::DocGeneratorView(DocGeneratorSettingsViewModel *viewModel, QStringList docStyleOptions,
                                   const SettingsServices &services, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_docStyleOptions(std::move(docStyleOptions))
{
    // The page takes ownership: as a QObject child, the view model is deleted along with it. The
    // caller must pass a valid pointer and not delete it while the page lives.
    m_viewModel->setParent(this);
    m_spinner = generatorLoadingIndicator(*services.clock);
    // Must come before the first refresh(), which writes to the controls that buildContent()
    // stores in the members.
    m_content = buildContent();
    layOutGeneratorPage(this, m_spinner, m_content);
    connect(m_viewModel, &DocGeneratorSettingsViewModel::changed, this, &DocGeneratorView::refresh);
    // Said on the page where the change was made.
    connect(m_viewModel, &DocGeneratorSettingsViewModel::saveFailed, this, [this](const QString &message) {
        AlertSheet::alert(this, QStringLiteral("Setting Not Saved"), message, AlertSheet::Icon::warning)->open();
    });
    refresh();
}

// Creates the controls without values and wires their signals; refresh() fills them in.
QWidget *DocGeneratorView::buildContent()
{
    auto *content = new QWidget;
    auto *column = vstack(24, QMargins(0, 0, 0, 32));

    QLayout *header = generatorHeader(
        QStringLiteral("Configure AI-powered documentation generation to automatically create comprehensive "
                       "documentation for your code, including examples and usage guides."),
        QStringLiteral("/docs"), QStringLiteral("in chat to generate documentation"));
    column->addLayout(header);
    column->addWidget(settingsRule(SettingsColors::divider));

    m_enable = new GeneratorToggleRow(QStringLiteral("Enable Documentation Generator"),
                                      generatorFont(TextStyle::body, QFont::DemiBold),
                                      QStringLiteral("Automatically generate documentation for your functions, "
                                                     "classes, and modules"));
    // The explicit refresh() matters when the view model keeps its old value: the switch is set
    // back even if no changed signal arrives. The two option switches below work the same way.
    connect(m_enable, &GeneratorToggleRow::toggled, this, [this](bool on) {
        m_viewModel->updateEnabled(on);
        refresh();
    });
    column->addWidget(m_enable);
    column->addWidget(generatorTipsBox(QStringLiteral("info.circle.fill"), QStringLiteral("Documentation Best Practices"),
                                       {QStringLiteral("Clear, concise descriptions are better than lengthy explanations"),
                                        QStringLiteral("Include parameter descriptions and return values"),
                                        QStringLiteral("Provide usage examples for complex APIs"),
                                        QStringLiteral("Review generated docs to ensure accuracy")},
                                       SystemColors::blue));
    column->addWidget(settingsRule(SettingsColors::divider));

    auto *style = vstack(20);
    style->addWidget(generatorSectionTitle(QStringLiteral("Documentation Format")));
    m_style = new GeneratorSegmentedControl(m_docStyleOptions, QStringLiteral("Style"));
    connect(m_style, &GeneratorSegmentedControl::chosen, this, [this](const QString &option) {
        m_viewModel->updateDocStyle(option);
        refresh();
    });
    style->addWidget(m_style);
    m_description = new TextLabel({}, generatorFont(TextStyle::caption), SettingsColors::secondaryText);
    style->addWidget(m_description);
    auto *preview = vstack(8);
    preview->addWidget(new TextLabel(QStringLiteral("Preview:"), generatorFont(TextStyle::caption, QFont::DemiBold),
                                     SettingsColors::secondaryText));
    auto *block = new RoundedPanel(SystemColors::secondary.opacity(0.06), 6);
    auto *blockLayout = vstack(0, padding(10));
    // A fixed-width font keeps the indentation of the sample comment lined up.
    m_preview = new TextLabel({}, generatorFont(TextStyle::caption2, QFont::Normal, FontDesign::monospaced),
                              SettingsColors::primaryText);
    blockLayout->addWidget(m_preview);
    block->setLayout(blockLayout);
    preview->addWidget(block);
    style->addLayout(preview);
    column->addLayout(style);
    column->addWidget(settingsRule(SettingsColors::divider));

    auto *options = vstack(20);
    options->addWidget(generatorSectionTitle(QStringLiteral("Generation Options")));
    m_privateMembers = new GeneratorToggleRow(QStringLiteral("Include Private Members"),
                                              generatorFont(TextStyle::callout, QFont::Medium),
                                              QStringLiteral("Generate documentation for private and internal symbols"));
    connect(m_privateMembers, &GeneratorToggleRow::toggled, this, [this](bool on) {
        m_viewModel->updateIncludePrivateMembers(on);
        refresh();
    });
    m_examples = new GeneratorToggleRow(QStringLiteral("Generate Examples"),
                                        generatorFont(TextStyle::callout, QFont::Medium),
                                        QStringLiteral("Automatically create code examples showing how to use each API"));
    connect(m_examples, &GeneratorToggleRow::toggled, this, [this](bool on) {
        m_viewModel->updateGenerateExamples(on);
        refresh();
    });
    options->addWidget(m_privateMembers);
    options->addWidget(m_examples);
    column->addLayout(options);
    column->addStretch();
    content->setLayout(column);
    return content;
}

void DocGeneratorView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored, and don't reload. Each show made by the program does, so returning to the page
    // reads the settings again.
    if (!event->spontaneous())
        spawn(m_viewModel->loadSettings(), QStringLiteral("doc generator settings"));
}

// Runs after user changes and on the view model's changed signal, so it must be fit to run at any
// time once the controls exist. The setters used here have to stay silent: one that emitted
// toggled or chosen would write the value back and enter refresh() again.
void DocGeneratorView::refresh()
{
    const DocGeneratorSettingsViewModel &vm = *m_viewModel;
    // Exactly one of the two is shown: the spinner while loading, the content otherwise.
    m_spinner->setVisible(vm.isLoading());
    m_content->setVisible(!vm.isLoading());
    // Each control shows what the view model holds, which is what the store accepted.
    m_enable->showValue(vm.isEnabled());
    m_style->setValue(vm.docStyle());
    m_privateMembers->showValue(vm.includePrivateMembers());
    m_examples->showValue(vm.generateExamples());
    // Caption and sample come from the same docStyle() as the selected segment, so the three
    // always agree.
    m_description->setText(docStyleDescription(vm.docStyle()));
    m_preview->setText(docStylePreview(vm.docStyle()));
    // m_enable is left out on purpose: if it were disabled too, the generator couldn't be switched
    // on again from this page. The casts give the list a single element type.
    for (QWidget *control : {static_cast<QWidget *>(m_style), static_cast<QWidget *>(m_privateMembers),
                             static_cast<QWidget *>(m_examples)}) {
        control->setEnabled(vm.isEnabled());
        // Set on every pass in both directions, so switching the generator on again also removes
        // the dimming.
        setGeneratorDimmed(control, !vm.isEnabled());
    }
}

// isHidden() tells whether the spinner itself was hidden. isVisible() would also be false whenever
// the page around it isn't on screen.
bool DocGeneratorView::showsSpinner() const { return !m_spinner->isHidden(); }
QString DocGeneratorView::descriptionText() const { return m_description->text(); }
QString DocGeneratorView::previewText() const { return m_preview->text(); }

} // namespace tandro::ui

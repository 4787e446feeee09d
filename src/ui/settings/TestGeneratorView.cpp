// How the test generator page builds its controls, the coverage slider and the naming examples.
#include "ui/settings/TestGeneratorView.h"

#include "ui/common/AlertSheet.h"

#include "base/Async.h"
#include "ui/common/Toolkit.h"
#include "ui/settings/GeneratorPageWidgets.h"
#include "ui/models/GeneratorSettingsViewModels.h"
#include "ui/settings/SettingsWidgets.h"

#include <QComboBox>
#include <QShowEvent>
#include <QSlider>

#include <cmath>

namespace tandro::ui {

namespace {

// Compared by exact text when choosing names and descriptions, so an option passed to the page
// must be spelled the same to be recognised.
const QString xcTestFramework = QStringLiteral("XCTest");

// The slider moves in steps of 5 over 0 to 100: its positions are 0 to 20.
constexpr int coverageStep = 5;

struct TestNamingExample {
    const char *convention;
    const char *example;
};

// Each name that testNamingConventions() returns needs an entry here, or its example stays blank.
// The names of the two groups do not overlap, so the lookup does without the framework.
constexpr TestNamingExample testNamingExamples[] = {
    {"testWhenShould", "test_login_whenValidCredentials_shouldReturnSuccess()"},
    {"testWithShould", "test_login_withValidCredentials_shouldSaveToken()"},
    {"testMethodExpectation", "testLoginWithValidCredentialsReturnsSuccess()"},
    {"whenShould", "login_whenValidCredentials_shouldReturnSuccess()"},
    {"withShould", "login_withValidCredentials_shouldSaveToken()"},
    {"methodExpectation", "loginWithValidCredentialsReturnsSuccess()"},
};

} // namespace

// Any framework other than XCTest gets the names without the test prefix. The order matters:
// chooseFramework() takes the first one as the new framework's default.
QStringList testNamingConventions(const QString &framework)
{
    if (framework == xcTestFramework)
        return {QStringLiteral("testWhenShould"), QStringLiteral("testWithShould"),
                QStringLiteral("testMethodExpectation")};
    return {QStringLiteral("whenShould"), QStringLiteral("withShould"), QStringLiteral("methodExpectation")};
}

QString testFrameworkDescription(const QString &framework)
{
    if (framework == xcTestFramework)
        return QStringLiteral("Apple's built-in testing framework with XCTestCase classes");
    if (framework == u"Swift Testing")
        return QStringLiteral("Modern Swift testing with @Test macros and #expect assertions");
    // An unrecognised framework leaves the description line blank.
    return {};
}

QString exampleTestName(const QString &convention)
{
    for (const TestNamingExample &entry : testNamingExamples)
        if (convention == QLatin1String(entry.convention))
            return QString::fromLatin1(entry.example);
    return {};
}

// Each band includes its lower bound and excludes its upper one: 49.9 is red, 50 and 74.9 are
// orange, 75 is green.
DynamicColor coverageColor(double target)
{
    if (target >= 0 && target < 50)
        return SystemColors::red;
    if (target >= 50 && target < 75)
        return SystemColors::orange;
    return SystemColors::green;
}

TestGeneratorView::TestGeneratorView(TestGeneratorSettingsViewModel *viewModel, QStringList frameworkOptions,
                                     const SettingsServices &services, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_frameworkOptions(std::move(frameworkOptions))
{
    // Hands the view model to this widget, which deletes it along with its other children; the
    // caller must not delete it again.
    m_viewModel->setParent(this);
    m_spinner = generatorLoadingIndicator(*services.clock);
    // Creates the controls that refresh() uses without null checks, so it has to run before the
    // first refresh below.
    m_content = buildContent();
    layOutGeneratorPage(this, m_spinner, m_content);
    connect(m_viewModel, &TestGeneratorSettingsViewModel::changed, this, &TestGeneratorView::refresh);
    // Said on the page where the change was made.
    connect(m_viewModel, &TestGeneratorSettingsViewModel::saveFailed, this, [this](const QString &message) {
        AlertSheet::alert(this, QStringLiteral("Setting Not Saved"), message, AlertSheet::Icon::warning)->open();
    });
    // The slider's tint is a palette colour, read for one appearance.
    connect(&Theme::instance(), &Theme::appearanceChanged, this, &TestGeneratorView::refresh);
    // The controls were built without values; this fills them from the view model, whatever it
    // holds before the settings are loaded.
    refresh();
}

// Builds the widgets and wires each one to the view model, but sets no values: labels made with
// empty text are filled by refresh(). User input takes one path throughout, first an update of the
// view model and then a refresh of the whole page from it.
QWidget *TestGeneratorView::buildContent()
{
    auto *content = new QWidget;
    auto *column = vstack(24, QMargins(0, 0, 0, 32));

    QLayout *header = generatorHeader(QStringLiteral("Configure AI-powered test generation to automatically create "
                                                     "unit tests for your code, improving code coverage and quality."),
                                      QStringLiteral("/tests"), QStringLiteral("in chat to generate tests"));
    column->addLayout(header);
    column->addWidget(settingsRule(SettingsColors::divider));

    m_enable = new GeneratorToggleRow(QStringLiteral("Enable Test Generation"),
                                      generatorFont(TextStyle::body, QFont::DemiBold),
                                      QStringLiteral("Automatically generate unit tests for your functions and classes"));
    // The refresh here makes the controls below enabled or dimmed at once, from the value the view
    // model now holds.
    connect(m_enable, &GeneratorToggleRow::toggled, this, [this](bool on) {
        m_viewModel->updateEnabled(on);
        refresh();
    });
    column->addWidget(m_enable);
    column->addWidget(generatorTipsBox(QStringLiteral("lightbulb.fill"), QStringLiteral("Best Practices"),
                                       {QStringLiteral("Always review generated tests before committing"),
                                        QStringLiteral("Aim for meaningful assertions, not just syntax tests"),
                                        QStringLiteral("Generated tests should be a starting point, not the final "
                                                       "solution")},
                                       SystemColors::orange));
    column->addWidget(settingsRule(SettingsColors::divider));

    auto *framework = vstack(20);
    framework->addWidget(generatorSectionTitle(QStringLiteral("Test Framework")));
    m_framework = new GeneratorSegmentedControl(m_frameworkOptions, QStringLiteral("Framework"));
    connect(m_framework, &GeneratorSegmentedControl::chosen, this, &TestGeneratorView::chooseFramework);
    framework->addWidget(m_framework);
    m_frameworkDescription = new TextLabel({}, generatorFont(TextStyle::caption), SettingsColors::secondaryText);
    framework->addWidget(m_frameworkDescription);
    column->addLayout(framework);
    column->addWidget(settingsRule(SettingsColors::divider));

    auto *options = vstack(20);
    options->addWidget(generatorSectionTitle(QStringLiteral("Generation Options")));
    m_mocks = new GeneratorToggleRow(QStringLiteral("Generate Mocks & Stubs"),
                                     generatorFont(TextStyle::callout, QFont::Medium),
                                     QStringLiteral("Automatically create mock objects for dependencies"));
    connect(m_mocks, &GeneratorToggleRow::toggled, this, [this](bool on) {
        m_viewModel->updateGenerateMocks(on);
        refresh();
    });
    options->addWidget(m_mocks);
    options->addWidget(buildCoverageGroup());
    options->addWidget(buildNamingGroup());
    column->addLayout(options);
    column->addStretch();
    content->setLayout(column);
    return content;
}

QWidget *TestGeneratorView::buildCoverageGroup()
{
    m_coverageGroup = new QWidget;
    auto *column = vstack(12);
    auto *row = hstack(8);
    row->addWidget(new TextLabel(QStringLiteral("Code Coverage Target"), generatorFont(TextStyle::callout, QFont::Medium),
                                 SettingsColors::primaryText), 1);
    m_badge = new RoundedPanel(SystemColors::green.opacity(0.15), 10);
    auto *badgeLayout = hstack(0, QMargins(8, 3, 8, 3));
    m_badgeText = new TextLabel({}, generatorFont(TextStyle::callout, QFont::DemiBold, FontDesign::monospaced),
                                SystemColors::green);
    // Keeps the percentage on one line when the row gets narrow.
    m_badgeText->setWordWrap(false);
    badgeLayout->addWidget(m_badgeText);
    m_badge->setLayout(badgeLayout);
    row->addWidget(m_badge);
    column->addLayout(row);
    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setAccessibleName(QStringLiteral("Code Coverage Target"));
    // Gives 20 as the last position. Position 13 stands for 65 %, which is the value sent to the
    // view model below.
    m_slider->setRange(0, 100 / coverageStep);
    // Arrow keys and page keys both move by one position, which is 5 percentage points.
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setTickPosition(QSlider::NoTicks);
    // Reached by the user's moves alone, because refresh() blocks the slider's signals while it
    // sets the position.
    connect(m_slider, &QSlider::valueChanged, this, [this](int position) {
        m_viewModel->updateCodeCoverageTarget(double(position * coverageStep));
        refresh();
    });
    column->addWidget(m_slider);
    column->addWidget(new TextLabel(QStringLiteral("Minimum code coverage percentage to aim for when generating tests"),
                                    generatorFont(TextStyle::caption), SettingsColors::secondaryText));
    m_coverageGroup->setLayout(column);
    return m_coverageGroup;
}

QWidget *TestGeneratorView::buildNamingGroup()
{
    m_namingGroup = new QWidget;
    auto *column = vstack(8);
    column->addWidget(new TextLabel(QStringLiteral("Naming Convention"), generatorFont(TextStyle::callout, QFont::Medium),
                                    SettingsColors::primaryText));
    m_naming = new QComboBox;
    m_naming->setAccessibleName(QStringLiteral("Naming Convention"));
    m_naming->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // QComboBox emits activated for a choice by the user and not for changes made in code, so
    // refilling the list in refresh() does not come back here.
    connect(m_naming, &QComboBox::activated, this, [this](int index) {
        // The text is read before refresh() clears and refills the list, as the index refers to
        // the present items.
        m_viewModel->updateNamingConvention(m_naming->itemText(index));
        refresh();
    });
    column->addWidget(m_naming, 0, Qt::AlignLeft);
    column->addWidget(new TextLabel(QStringLiteral("Choose the naming pattern for generated test methods"),
                                    generatorFont(TextStyle::caption), SettingsColors::secondaryText));
    auto *example = new RoundedPanel(SystemColors::secondary.opacity(0.06), 6);
    auto *exampleRow = hstack(6, QMargins(12, 8, 12, 8));
    exampleRow->addWidget(new TextLabel(QStringLiteral("Example:"), generatorFont(TextStyle::caption, QFont::DemiBold),
                                        SettingsColors::secondaryText));
    m_example = new TextLabel({}, generatorFont(TextStyle::caption, QFont::Normal, FontDesign::monospaced),
                              SettingsColors::primaryText);
    exampleRow->addWidget(m_example, 1);
    example->setLayout(exampleRow);
    column->addWidget(example);
    m_namingGroup->setLayout(column);
    return m_namingGroup;
}

// Going from XCTest to Swift Testing replaces, say, testWithShould by whenShould, the first of the
// new framework's names.
void TestGeneratorView::chooseFramework(const QString &framework)
{
    m_viewModel->updateTestFramework(framework);
    // The earlier naming choice belongs to the earlier framework.
    m_viewModel->updateNamingConvention(testNamingConventions(framework).constFirst());
    refresh();
}

void TestGeneratorView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored, and need no reload. Each time the program shows the page, the settings are loaded
    // anew.
    if (!event->spontaneous())
        spawn(m_viewModel->loadSettings(), QStringLiteral("test generator settings"));
}

// Copies the view model's whole state into the controls. It runs after each edit, on each changed
// signal and on a change of appearance, so it must be repeatable and must not write to the view
// model.
void TestGeneratorView::refresh()
{
    const TestGeneratorSettingsViewModel &vm = *m_viewModel;
    // Spinner and content take turns: exactly one of them is set visible.
    m_spinner->setVisible(vm.isLoading());
    m_content->setVisible(!vm.isLoading());
    const bool on = vm.isEnabled();

    // Controls are set from the view model without reporting a change, so
    // showing a value (say a stored 37.5 on the slider's steps) writes nothing.
    m_enable->showValue(on);
    m_framework->setValue(vm.testFramework());
    m_frameworkDescription->setText(testFrameworkDescription(vm.testFramework()));
    m_mocks->showValue(vm.generateMocks());

    const double target = vm.codeCoverageTarget();
    const DynamicColor color = coverageColor(target);
    {
        const QSignalBlocker blocker(m_slider);
        // A stored 37.5 gives 7.5 steps, which rounds to position 8, the slider's 40; 130 gives 26
        // and is held at 20. Values that are not finite are caught first, because converting them
        // to int would be undefined.
        const double position = std::isfinite(target) ? std::clamp(std::round(target / coverageStep), 0.0, 20.0) : 0;
        m_slider->setValue(int(position));
    }
    QPalette palette = m_slider->palette();
    // Changes just the highlight in a copy of the slider's palette. current() yields a fixed
    // colour, so it is read again on each refresh.
    palette.setColor(QPalette::Highlight, color.current());
    m_slider->setPalette(palette);
    // Cuts the fraction off, so 37.5 reads 37% and 49.9 reads 49%, in line with its red colour.
    // The clamp keeps the number within the range of qint64, and a value that is not finite reads
    // 0%.
    const double whole = std::isfinite(target) ? std::trunc(std::clamp(target, -1e15, 1e15)) : 0;
    m_badgeText->setText(QString::number(qint64(whole)) + QLatin1Char('%'));
    m_badgeText->setColor(color);
    m_badge->setFill(color.opacity(0.15));

    {
        const QSignalBlocker blocker(m_naming);
        const QStringList conventions = testNamingConventions(vm.testFramework());
        m_naming->clear();
        m_naming->addItems(conventions);
        // Filling an empty combo box selects its first item. Setting the index explicitly corrects
        // that: a convention missing from the list gives -1 and shows no selection instead of a
        // wrong one.
        m_naming->setCurrentIndex(int(conventions.indexOf(vm.namingConvention())));
    }
    // Taken from the stored convention and not from the combo box, so an unknown name leaves the
    // example blank.
    m_example->setText(exampleTestName(vm.namingConvention()));

    // The enable switch is left out of this list, or the page could not be turned on again.
    for (QWidget *control : {static_cast<QWidget *>(m_framework), static_cast<QWidget *>(m_mocks),
                             static_cast<QWidget *>(m_slider), static_cast<QWidget *>(m_naming)})
        control->setEnabled(on);
    // Coverage and naming are dimmed as whole groups, so their labels, badge and example fade
    // together with the slider and the combo box.
    for (QWidget *dimmed : {static_cast<QWidget *>(m_framework), static_cast<QWidget *>(m_mocks), m_coverageGroup,
                            m_namingGroup})
        setGeneratorDimmed(dimmed, !on);
}

// isHidden() reads the spinner's own state; isVisible() would also be false whenever the page
// itself is not on screen.
bool TestGeneratorView::showsSpinner() const { return !m_spinner->isHidden(); }
QString TestGeneratorView::frameworkDescriptionText() const { return m_frameworkDescription->text(); }
QString TestGeneratorView::badgeText() const { return m_badgeText->text(); }
QString TestGeneratorView::exampleText() const { return m_example->text(); }

} // namespace tandro::ui

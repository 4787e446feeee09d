// The test generator page: on/off, framework, mocks, coverage target and the naming convention.
#pragma once

#include "ui/common/Theme.h"
#include "ui/settings/SettingsServices.h"

#include <QStringList>
#include <QWidget>

class QComboBox;
class QSlider;

namespace tandro::ui {

class GeneratorSegmentedControl;
class GeneratorToggleRow;
class TestGeneratorSettingsViewModel;
class TextLabel;

// The naming conventions offered for a framework, the first one first.
QStringList testNamingConventions(const QString &framework);
// The description of a framework; empty for an unknown one.
QString testFrameworkDescription(const QString &framework);
// The example test name of a convention; empty for an unknown one.
QString exampleTestName(const QString &convention);
// Red below 50, orange below 75, green from 75 (and below 0).
DynamicColor coverageColor(double target);

// Automation > Test Generator: switches test generation on and chooses the
// framework, mocks, the coverage target (in steps of 5) and the naming
// convention. Every control writes through its view model at once and shows
// what the store then holds; a framework change also resets the naming
// convention to the new framework's first one.
class TestGeneratorView : public QWidget {
    Q_OBJECT
public:
    TestGeneratorView(TestGeneratorSettingsViewModel *viewModel, QStringList frameworkOptions,
                      const SettingsServices &services, QWidget *parent = nullptr);

    TestGeneratorSettingsViewModel *viewModel() const { return m_viewModel; }

    // What choosing a framework segment does.
    void chooseFramework(const QString &framework);

    // For tests: the controls and what they show.
    bool showsSpinner() const;
    GeneratorToggleRow *enableToggle() const { return m_enable; }
    GeneratorSegmentedControl *frameworkPicker() const { return m_framework; }
    GeneratorToggleRow *mocksToggle() const { return m_mocks; }
    QSlider *coverageSlider() const { return m_slider; }
    QComboBox *namingMenu() const { return m_naming; }
    QString frameworkDescriptionText() const;
    QString badgeText() const;
    QString exampleText() const;
    QWidget *coverageGroup() const { return m_coverageGroup; }
    QWidget *namingGroup() const { return m_namingGroup; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildContent();
    QWidget *buildCoverageGroup();
    QWidget *buildNamingGroup();
    void refresh();

    TestGeneratorSettingsViewModel *m_viewModel;
    QStringList m_frameworkOptions;
    QWidget *m_spinner = nullptr;
    QWidget *m_content = nullptr;
    GeneratorToggleRow *m_enable = nullptr;
    GeneratorSegmentedControl *m_framework = nullptr;
    TextLabel *m_frameworkDescription = nullptr;
    GeneratorToggleRow *m_mocks = nullptr;
    QWidget *m_coverageGroup = nullptr;
    class RoundedPanel *m_badge = nullptr;
    TextLabel *m_badgeText = nullptr;
    QSlider *m_slider = nullptr;
    QWidget *m_namingGroup = nullptr;
    QComboBox *m_naming = nullptr;
    TextLabel *m_example = nullptr;
};

} // namespace tandro::ui

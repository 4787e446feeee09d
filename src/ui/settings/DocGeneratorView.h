// The documentation generator page: on/off, style and options, with a sample comment of the chosen style.
#pragma once

#include "ui/settings/SettingsServices.h"

#include <QStringList>
#include <QWidget>

namespace tandro::ui {

class DocGeneratorSettingsViewModel;
class GeneratorSegmentedControl;
class GeneratorToggleRow;
class TextLabel;

// The description under the style picker: one per known style, empty otherwise.
QString docStyleDescription(const QString &style);
// The sample comment of a style: the DocC block for "Swift DocC", the Jazzy
// block for anything else.
QString docStylePreview(const QString &style);

// Automation > Doc Generator: switches documentation generation on, chooses
// its style and options and previews the style. Every control writes through
// its view model at once and shows what the store then holds.
class DocGeneratorView : public QWidget {
    Q_OBJECT
public:
    DocGeneratorView(DocGeneratorSettingsViewModel *viewModel, QStringList docStyleOptions,
                     const SettingsServices &services, QWidget *parent = nullptr);

    DocGeneratorSettingsViewModel *viewModel() const { return m_viewModel; }

    // For tests: the controls and what they show.
    bool showsSpinner() const;
    GeneratorToggleRow *enableToggle() const { return m_enable; }
    GeneratorSegmentedControl *stylePicker() const { return m_style; }
    GeneratorToggleRow *privateMembersToggle() const { return m_privateMembers; }
    GeneratorToggleRow *examplesToggle() const { return m_examples; }
    QString descriptionText() const;
    QString previewText() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildContent();
    void refresh();

    DocGeneratorSettingsViewModel *m_viewModel;
    QStringList m_docStyleOptions;
    QWidget *m_spinner = nullptr;
    QWidget *m_content = nullptr;
    GeneratorToggleRow *m_enable = nullptr;
    GeneratorSegmentedControl *m_style = nullptr;
    GeneratorToggleRow *m_privateMembers = nullptr;
    GeneratorToggleRow *m_examples = nullptr;
    TextLabel *m_description = nullptr;
    TextLabel *m_preview = nullptr;
};

} // namespace tandro::ui

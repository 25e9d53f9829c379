#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"
#include "codegen/CodeGenerator.h"

#include <QPointer>

#include <memory>
#include <vector>

class QComboBox;

namespace wendax {

class CodeEditor;

// Which generators a code viewer offers.
enum class CodeViewControllerType { commonRequestCode, onlyRequestHTTP, onlyResponseHTTP };

// The message as generated code (curl, Python requests or raw HTTP). With two or more
// generators, its option view is a pop-up that picks one; the pick stays for every message
// shown later. Code is generated when the tab is shown, not when a flow is selected.
class CodeViewController : public ContentViewerController {
    Q_OBJECT
public:
    explicit CodeViewController(CodeViewControllerType type, QObject* parent = nullptr);
    ~CodeViewController() override;

    QWidget* optionView() override;

    CodeEditor* editor();
    // The generators' names, in pop-up order.
    QStringList generatorNames() const;
    QComboBox* generatorPopUp() const;

protected:
    QWidget* makeView() override;
    void messageChanged() override;
    void messageContentChanged(FlowChanges changes) override;
    void shownChanged() override;

private:
    void messageBodyChanged();
    void updateCode();
    std::optional<GeneratorResult> generate(qsizetype index) const;

    CodeViewControllerType m_type;
    std::vector<std::unique_ptr<RequestCodeGenerator>> m_requestGenerators;
    std::vector<std::unique_ptr<ResponseCodeGenerator>> m_responseGenerators;
    // Placed in the message header by the message view, which never deletes it.
    QPointer<QComboBox> m_popUp;
    QPointer<CodeEditor> m_editor;
    // The editor shows the code of the current message and generator.
    bool m_codeCurrent = false;
};

} // namespace wendax

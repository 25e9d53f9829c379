#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeViewController.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeEditor.h"
#include "app/window/Appearance.h"
#include "codegen/CurlCodeGenerator.h"
#include "codegen/HTTPCodeGenerator.h"
#include "codegen/PythonRequestsGenerator.h"

#include <QComboBox>
#include <QSplitter>

namespace wendax {

CodeViewController::CodeViewController(CodeViewControllerType type, QObject* parent)
    : ContentViewerController(parent), m_type(type) {
    switch (type) {
    case CodeViewControllerType::commonRequestCode:
        m_requestGenerators.push_back(std::make_unique<CurlCodeGenerator>());
        m_requestGenerators.push_back(std::make_unique<PythonRequestsGenerator>());
        break;
    case CodeViewControllerType::onlyRequestHTTP:
        m_requestGenerators.push_back(std::make_unique<HTTPCodeGenerator>());
        break;
    case CodeViewControllerType::onlyResponseHTTP:
        m_responseGenerators.push_back(std::make_unique<HTTPCodeGenerator>());
        break;
    }
    m_popUp = new QComboBox;
    m_popUp->setFont(controlFont(ControlSize::small));
    m_popUp->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_popUp->setAccessibleName(tr("Code generator"));
    m_popUp->addItems(generatorNames());
    connect(m_popUp, &QComboBox::activated, this, [this] {
        m_codeCurrent = false;
        if (isShown())
            updateCode();
    });
}

CodeViewController::~CodeViewController() {
    delete m_popUp.data();
}

QStringList CodeViewController::generatorNames() const {
    QStringList names;
    for (const auto& generator : m_requestGenerators)
        names.append(generator->name());
    for (const auto& generator : m_responseGenerators)
        names.append(generator->name());
    return names;
}

QComboBox* CodeViewController::generatorPopUp() const {
    return m_popUp;
}

QWidget* CodeViewController::optionView() {
    return generatorNames().size() >= 2 ? m_popUp.data() : nullptr;
}

CodeEditor* CodeViewController::editor() {
    view();
    return m_editor;
}

QWidget* CodeViewController::makeView() {
    auto* split = new QSplitter(Qt::Vertical);
    split->setHandleWidth(1);
    m_editor = new CodeEditor(split);
    m_editor->setAccessibleName(tr("Code"));
    split->addWidget(m_editor);
    m_codeCurrent = false;
    if (isShown())
        updateCode();
    return split;
}

void CodeViewController::messageChanged() {
    messageBodyChanged();
}

void CodeViewController::messageContentChanged(FlowChanges changes) {
    // A new body, or the body saved to a file (the Python code writes a body without text
    // differently then).
    if (changes & bodyChanges(*message()))
        messageBodyChanged();
}

void CodeViewController::shownChanged() {
    if (isShown() && !m_codeCurrent)
        updateCode();
}

void CodeViewController::messageBodyChanged() {
    const auto& current = message();
    const HttpMessageType side =
        m_requestGenerators.empty() ? HttpMessageType::Response : HttpMessageType::Request;
    setSupported(current && current->body() && current->type() == side);
    m_codeCurrent = false;
    if (isShown())
        updateCode();
    else if (m_editor && !m_editor->code().isEmpty())
        m_editor->clearCode(); // never another message's code, not even for a frame
}

std::optional<GeneratorResult> CodeViewController::generate(qsizetype index) const {
    const auto& current = message();
    if (!m_requestGenerators.empty()) {
        if (index < 0 || size_t(index) >= m_requestGenerators.size())
            return std::nullopt;
        return m_requestGenerators[size_t(index)]->generate(
            static_cast<const FlowHttpRequest&>(*current));
    }
    if (index < 0 || size_t(index) >= m_responseGenerators.size())
        return std::nullopt;
    return m_responseGenerators[size_t(index)]->generate(
        static_cast<const FlowHttpResponse&>(*current));
}

void CodeViewController::updateCode() {
    if (!m_editor)
        return;
    m_codeCurrent = true;
    if (!supported()) {
        m_editor->clearCode();
        return;
    }
    const std::optional<GeneratorResult> result = generate(m_popUp->currentIndex());
    if (!result) {
        m_editor->clearCode();
        return;
    }
    if (const auto* plain = result->code.asPlain())
        m_editor->setCode(plain->text, plain->language);
    else if (const auto* attributed = result->code.asAttributed())
        m_editor->setAttributedText(*attributed);
}

} // namespace wendax

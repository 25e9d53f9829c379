/*
 * Shows a flow message as code from one of the generators chosen by the controller type at
 * construction. A new message, a body change or a new pick in the pop-up marks the code out of
 * date (m_codeCurrent false). The code is rebuilt at once only while the tab is shown, otherwise
 * on the next shownChanged. updateCode clears the editor and notice, picks the generator and
 * starts a ViewerWork job that generates the code, checks it against the too-large limit and
 * prepares the editor text on the worker. showGenerated then shows the notice and either the
 * too-large page or the editor. The widgets are QPointers that stay null until makeView runs, so
 * the methods check them first.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeViewController.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/BodyPages.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/TextViewerController.h"
#include "app/window/Appearance.h"
#include "app/window/Controls.h"
#include "codegen/CurlCodeGenerator.h"
#include "codegen/HTTPCodeGenerator.h"
#include "codegen/PythonRequestsGenerator.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace wendax {

namespace {

// Bodies from this size on show "Loading…" while their code is made; smaller ones are back
// before the next frame.
constexpr qint64 loadingPageSize = 512 * 1024;

} // namespace

CodeViewController::CodeViewController(CodeViewControllerType type, QObject* parent)
    : ContentViewerController(parent), m_type(type) {
    // commonRequestCode gets two generators, so its pop-up becomes the option view; the other
    // types get one and have no option view.
    switch (type) {
    case CodeViewControllerType::commonRequestCode:
        m_requestGenerators.push_back(std::make_shared<CurlCodeGenerator>());
        m_requestGenerators.push_back(std::make_shared<PythonRequestsGenerator>());
        break;
    case CodeViewControllerType::onlyRequestHTTP:
        m_requestGenerators.push_back(std::make_shared<HTTPCodeGenerator>());
        break;
    case CodeViewControllerType::onlyResponseHTTP:
        m_responseGenerators.push_back(std::make_shared<HTTPCodeGenerator>());
        break;
    }
    // The pop-up is made without a parent; the destructor deletes it.
    m_popUp = new QComboBox;
    m_popUp->setFont(controlFont(ControlSize::small));
    m_popUp->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_popUp->setAccessibleName(tr("Code generator"));
    m_popUp->addItems(generatorNames());
    // A new pick marks the code stale; a hidden tab makes it when it is next shown.
    connect(m_popUp, &QComboBox::activated, this, [this] {
        m_codeCurrent = false;
        if (isShown())
            updateCode();
    });
}

CodeViewController::~CodeViewController() {
    // Deleting through the QPointer is a no-op when the pop-up is already gone, since data() is
    // then null.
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
    // With a single generator there is nothing to pick.
    return generatorNames().size() >= 2 ? m_popUp.data() : nullptr;
}

CodeEditor* CodeViewController::editor() {
    // view() is called first because makeView is what sets m_editor.
    view();
    return m_editor;
}

bool CodeViewController::isShowingLoadingPage() const {
    // False while the view does not exist yet.
    return m_pages && m_pages->currentWidget() == m_loadingPage;
}

bool CodeViewController::isShowingTooLargePage() const {
    return m_pages && m_pages->currentWidget() == m_tooLargePage;
}

QLabel* CodeViewController::notice() {
    view();
    return m_notice;
}

QWidget* CodeViewController::makeView() {
    auto* root = new QWidget;
    // The notice never widens the pane: it wraps to as many lines as the pane's width needs,
    // since the way out it names is at its end.
    m_notice = makeLabel(QString(), ControlSize::small, root);
    m_notice->setWordWrap(true);
    m_notice->setContentsMargins(6, 3, 6, 3);
    QSizePolicy noticePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    noticePolicy.setHeightForWidth(true);
    m_notice->setSizePolicy(noticePolicy);
    m_notice->setAccessibleName(tr("Code notice"));
    m_notice->hide();
    m_noticeLine = new QFrame(root);
    m_noticeLine->setFrameShape(QFrame::HLine);
    m_noticeLine->setFrameShadow(QFrame::Plain);
    m_noticeLine->setForegroundRole(QPalette::Mid);
    m_noticeLine->hide();
    m_pages = new QStackedWidget(root);
    m_editor = new CodeEditor(m_pages);
    m_editor->setAccessibleName(tr("Code"));
    m_pages->addWidget(m_editor);
    m_loadingPage = makeLoadingPage(m_pages);
    m_pages->addWidget(m_loadingPage);
    // The too-large page's button leads to loadCodeAction.
    m_tooLargePage = makeTooLargePage([this] { loadCodeAction(); }, m_pages);
    m_pages->addWidget(m_tooLargePage);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_notice);
    layout->addWidget(m_noticeLine);
    layout->addWidget(m_pages, 1);
    // Code asked for before the view existed had nowhere to go, so it is made now if the tab is
    // shown.
    m_codeCurrent = false;
    if (isShown())
        updateCode();
    return root;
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
    // A controller with request generators serves requests, any other one responses; only a
    // message of that side with a body is supported.
    const HttpMessageType side =
        m_requestGenerators.empty() ? HttpMessageType::Response : HttpMessageType::Request;
    setSupported(current && current->body() && current->type() == side);
    m_codeCurrent = false;
    // Cancelled so the previous message's code can never arrive after the switch.
    m_work.cancel();
    if (isShown()) {
        updateCode();
        return;
    }
    // Never another message's code or notice, not even for a frame.
    if (m_editor && !m_editor->code().isEmpty())
        m_editor->clearCode();
    showNotice(QString());
}

void CodeViewController::showPage(QWidget* page) {
    if (m_pages)
        m_pages->setCurrentWidget(page);
}

void CodeViewController::loadCodeAction() {
    // Only the too-large page's button gets through; it regenerates with the limit skipped.
    if (isShowingTooLargePage())
        updateCode(true);
}

void CodeViewController::updateCode(bool evenIfTooLarge) {
    if (!m_editor)
        return;
    // Set before the work starts, so a shownChanged meanwhile does not start it a second time.
    m_codeCurrent = true;
    // Never another message's code (or its notice) while this one's is made.
    if (!m_editor->code().isEmpty())
        m_editor->clearCode();
    showNotice(QString());
    const auto& current = message();
    const qsizetype pick = m_popUp->currentIndex();
    const bool request = !m_requestGenerators.empty();
    const std::size_t count = request ? m_requestGenerators.size() : m_responseGenerators.size();
    // An unsupported message, or a pick of -1 from an empty pop-up, shows the empty editor and
    // runs no work.
    if (!supported() || pick < 0 || std::size_t(pick) >= count) {
        m_work.cancel();
        showPage(m_editor);
        return;
    }
    std::shared_ptr<const RequestCodeGenerator> requestGenerator;
    std::shared_ptr<const ResponseCodeGenerator> responseGenerator;
    if (request)
        requestGenerator = m_requestGenerators[std::size_t(pick)];
    else
        responseGenerator = m_responseGenerators[std::size_t(pick)];
    // With the 512 KiB threshold a 600 000-byte body shows "Loading…", while a 100 000-byte one
    // shows the empty editor until the code arrives.
    showPage(current->body()->size() >= loadingPageSize ? m_loadingPage.data() : m_editor.data());
    m_work.start<Generated>(
        [message = current, requestGenerator, responseGenerator,
         evenIfTooLarge](const ViewerWork::IsStale& isStale) {
            // The message's parts a generator reads do not change once it has a body (its
            // saved path is read under the body's own lock).
            const std::optional<GeneratorResult> result =
                requestGenerator
                    ? requestGenerator->generate(static_cast<const FlowHttpRequest&>(*message))
                    : responseGenerator->generate(static_cast<const FlowHttpResponse&>(*message));
            Generated generated;
            // A generator with no result, or a job for a message no longer current, gives back a
            // Generated with no code, no notice and no too-large flag.
            if (!result || isStale())
                return generated;
            generated.notice = result->notice;
            const auto* plain = result->code.asPlain();
            const auto* attributed = result->code.asAttributed();
            const QString& text = plain ? plain->text : attributed->text();
            // The limit is checked on the generated code, not the body; over it only the notice
            // and the flag go back.
            if (!evenIfTooLarge &&
                exceedsCharacterLimit(text, TextViewerController::tooLargeTextLimit)) {
                generated.tooLarge = true;
                return generated;
            }
            // Plain code is coloured by its language name; attributed code keeps its own runs.
            generated.code = plain ? CodeEditor::Prepared::withSyntax(plain->text, plain->language)
                                   : CodeEditor::Prepared::make(*attributed);
            return generated;
        },
        [this](Generated generated) { showGenerated(std::move(generated)); });
}

void CodeViewController::showNotice(const QString& text) {
    if (!m_notice)
        return;
    m_notice->setText(text);
    // A charset in it is recorded text.
    m_notice->setToolTip(plainToolTip(text));
    // The notice and its dividing line are shown only together, and only for a non-empty text.
    m_notice->setVisible(!text.isEmpty());
    m_noticeLine->setVisible(!text.isEmpty());
}

void CodeViewController::showGenerated(Generated generated) {
    showNotice(generated.notice);
    // The notice stays visible above the too-large page.
    if (generated.tooLarge) {
        showPage(m_tooLargePage);
        return;
    }
    showPage(m_editor);
    // Without code the editor stays as updateCode cleared it.
    if (generated.code)
        m_editor->setPrepared(std::move(*generated.code));
}

} // namespace wendax

#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeEditor.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/ViewerWork.h"
#include "codegen/CodeGenerator.h"

#include <QPointer>

#include <memory>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QStackedWidget;

namespace wendax {

// Which generators a code viewer offers.
enum class CodeViewControllerType { commonRequestCode, onlyRequestHTTP, onlyResponseHTTP };

// The message as generated code (curl, Python requests or raw HTTP). With two or more
// generators, its option view is a pop-up that picks one; the pick stays for every message
// shown later. Code is generated when the tab is shown, not when a flow is selected, and on a
// worker thread, with the text made ready for the editor there too; meanwhile a large body
// shows "Loading…". Code longer than the text viewer's too-large limit waits behind the same
// page as a too-large text. Code that does not stand for the message as recorded (a body the
// script cannot hold, a body shown in another charset than sent) says so above it.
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

    // The code of the current message and generator is being made.
    bool isGenerating() const { return m_work.isPending(); }
    bool isShowingLoadingPage() const;
    bool isShowingTooLargePage() const;
    // The too-large page's button: shows the code after all.
    void loadCodeAction();
    // The notice above the code; hidden while the code stands for the message as recorded.
    QLabel* notice();

protected:
    QWidget* makeView() override;
    void messageChanged() override;
    void messageContentChanged(FlowChanges changes) override;
    void shownChanged() override;

private:
    struct Generated {
        std::optional<CodeEditor::Prepared> code;
        bool tooLarge = false;
        QString notice;
    };

    void messageBodyChanged();
    void updateCode(bool evenIfTooLarge = false);
    void showGenerated(Generated generated);
    void showPage(QWidget* page);
    void showNotice(const QString& text);

    CodeViewControllerType m_type;
    // Shared with the work in flight.
    std::vector<std::shared_ptr<const RequestCodeGenerator>> m_requestGenerators;
    std::vector<std::shared_ptr<const ResponseCodeGenerator>> m_responseGenerators;
    // Placed in the message header by the message view, which never deletes it.
    QPointer<QComboBox> m_popUp;
    QPointer<QLabel> m_notice;
    QPointer<QFrame> m_noticeLine;
    QPointer<QStackedWidget> m_pages;
    QPointer<CodeEditor> m_editor;
    QPointer<QWidget> m_loadingPage;
    QPointer<QWidget> m_tooLargePage;
    ViewerWork m_work{this};
    // The code of the current message and generator is shown, or on its way.
    bool m_codeCurrent = false;
};

} // namespace wendax

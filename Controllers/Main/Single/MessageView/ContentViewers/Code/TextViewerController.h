#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/ViewerWork.h"
#include "codegen/AttributedText.h"
#include "codegen/CodeRenderer.h"

#include <QPointer>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace wendax {

class CodeEditor;

// Whether `text` has more than `limit` user-perceived characters (grapheme clusters: "\r\n"
// and a letter with its combining marks count once). Counts only when the UTF-16 length is
// above the limit, and stops as soon as the limit is passed.
bool exceedsCharacterLimit(const QString& text, qsizetype limit);

// The body as text in the code editor: beautified when the message's format choice is on
// (for JavaScript/JSON, CSS and markup), coloured when highlighting is on. Formatting and
// colouring come from the code renderer's thread; the viewer shows the plain text until they
// arrive. A text of more than `tooLargeTextLimit` characters waits behind a page with a
// button, and goes into the editor only when the user asks for it.
class TextViewerController : public ContentViewerController {
    Q_OBJECT
public:
    static constexpr qsizetype tooLargeTextLimit = 5'000'000;

    explicit TextViewerController(QObject* parent = nullptr);
    ~TextViewerController() override;

    CodeEditor* editor();
    QPushButton* formatButton();
    QLabel* statusLabel();
    // Shown in the status line while the text is too long to colour.
    QLabel* colourNote();
    bool isShowingTooLargePage() const;
    // The too-large page's button: shows the text after all.
    void loadCodeAction();
    // The format button's action.
    void toggleFormat(bool on);

protected:
    QWidget* makeView() override;
    void messageChanged() override;
    void messageContentChanged(FlowChanges changes) override;
    void shownChanged() override;

private:
    friend class TextViewerSettingsFollower;

    void bodyTextChanged();
    void loadIfNeeded();
    void load();
    void showPage(int page);
    void updateStatusText();
    void reloadCode();
    void render(quint64 generation, bool format);
    void putInEditor(quint64 generation, const AttributedText& text);
    void requestFormatted(quint64 generation);
    void requestHighlighted(quint64 generation);
    void display(quint64 generation, const AttributedText& text);
    void cancelRendering();
    // A setting that changes how texts look changed (the caches are cleared already).
    void renderingSettingsChanged();

    QPointer<QStackedWidget> m_pages;
    QPointer<CodeEditor> m_editor;
    QPointer<QWidget> m_tooLargePage;
    QPointer<QLabel> m_status;
    QPointer<QLabel> m_colourNote;
    QPointer<QPushButton> m_formatButton;

    CodeRenderTicket m_ticket;
    // Decoding a long body, and readying a long text for the editor.
    ViewerWork m_preparing{this};
    // Counts renders; a result of an earlier one is dropped.
    quint64 m_generation = 0;
    quint64 m_displayedGeneration = 0;
    // The page for the current message has been chosen (it is shown or waits behind the
    // too-large page).
    bool m_loaded = false;
    // The current text needs rendering again (a setting changed while the tab was hidden).
    bool m_renderStale = false;
    bool m_inRequest = false;
    bool m_fallbackNeeded = false;
};

} // namespace wendax

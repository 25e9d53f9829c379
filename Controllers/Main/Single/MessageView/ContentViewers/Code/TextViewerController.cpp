#include "Controllers/Main/Single/MessageView/ContentViewers/Code/TextViewerController.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/BodyPages.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeEditor.h"
#include "Core/AssociatedValue.h"
#include "Core/TextEncoding.h"
#include "app/Settings.h"
#include "app/window/Appearance.h"
#include "app/window/Controls.h"
#include "codegen/MessageCode.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace wendax {

bool exceedsCharacterLimit(const QString& text, qsizetype limit) {
    if (text.size() <= limit)
        return false;
    // Chunks keep the finder's per-character table small; each chunk is counted up to its
    // last inner boundary, so a cluster cut by the chunk's end is counted in the next one.
    constexpr qsizetype chunkSize = qsizetype(1) << 20;
    const qsizetype size = text.size();
    qsizetype count = 0;
    qsizetype position = 0;
    while (position < size) {
        const qsizetype length = std::min(chunkSize, size - position);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + position,
                                   length);
        qsizetype end = length;
        if (position + length < size) {
            finder.setPosition(length);
            const qsizetype inner = finder.toPreviousBoundary();
            if (inner > 0)
                end = inner;
            finder.toStart();
        }
        for (qsizetype boundary = finder.toNextBoundary(); boundary != -1 && boundary <= end;
             boundary = finder.toNextBoundary()) {
            if (++count > limit)
                return true;
            if (boundary == end)
                break;
        }
        position += end;
    }
    return false;
}

// Follows the two settings that change how texts look, once for all text viewers: it
// cancels their work in flight, forgets the per-message state of every message a text
// viewer has rendered (shown now or earlier, on screen or not), then lets each viewer
// render again.
class TextViewerSettingsFollower : public QObject {
public:
    static TextViewerSettingsFollower& shared() {
        static QPointer<TextViewerSettingsFollower> follower;
        if (!follower)
            follower = new TextViewerSettingsFollower(QCoreApplication::instance());
        return *follower;
    }

    // The format choice of each message; none until it is first shown.
    static AssociatedValueMap<bool>& formatChoices() {
        static AssociatedValueMap<bool> map;
        return map;
    }

    void add(TextViewerController* viewer) { m_viewers.append(viewer); }
    void remove(TextViewerController* viewer) { m_viewers.removeAll(viewer); }

    void remember(const MessageRef& message) {
        auto& entry = m_seen[message.get()];
        if (entry.owner_before(message) || message.owner_before(entry) || entry.expired())
            entry = message;
        if (m_seen.size() >= 2 * m_sizeAfterPrune + 64) {
            m_seen.removeIf([](const auto& seen) { return seen.value().expired(); });
            m_sizeAfterPrune = m_seen.size();
        }
    }

private:
    explicit TextViewerSettingsFollower(QObject* parent) : QObject(parent) {
        connect(&Settings::standard(), &Settings::changed, this, [this](const QString& key) {
            if (key == QLatin1String(SettingsKeys::autoFormatCode.name))
                autoFormatCodeChanged();
            else if (key == QLatin1String(SettingsKeys::highlightCode.name))
                highlightCodeChanged();
        });
    }

    template <typename Each> void forEachSeen(Each&& each) {
        for (const auto& seen : std::as_const(m_seen)) {
            if (const auto message = seen.lock())
                each(MessageRef(message));
        }
    }

    void autoFormatCodeChanged() {
        forEachSeen([](const MessageRef& message) { formatChoices().remove(message); });
        const auto viewers = m_viewers;
        for (TextViewerController* viewer : viewers)
            viewer->renderingSettingsChanged();
    }

    void highlightCodeChanged() {
        // Work in flight first: a late result would fill the caches again.
        const auto viewers = m_viewers;
        for (TextViewerController* viewer : viewers)
            viewer->cancelRendering();
        forEachSeen([](const MessageRef& message) { clearCodeTextCaches(message); });
        for (TextViewerController* viewer : viewers)
            viewer->renderingSettingsChanged();
    }

    QList<TextViewerController*> m_viewers;
    QHash<const void*, std::weak_ptr<const FlowHttpMessage>> m_seen;
    qsizetype m_sizeAfterPrune = 0;
};

namespace {

constexpr int codePage = 0;
constexpr int tooLargePage = 1;
// From this length on a body's text is decoded, and readied for the editor, off the
// interface thread.
constexpr qsizetype longTextLength = 1'000'000;

bool hasBodyText(const FlowHttpMessage* message) {
    return message && message->body() && message->body()->hasText();
}

qsizetype countCRLF(QByteArrayView bytes) {
    qsizetype count = 0;
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while ((at = static_cast<const char*>(std::memchr(at, '\r', size_t(end - at))))) {
        if (++at < end && *at == '\n') {
            ++count;
            ++at;
        }
    }
    return count;
}

// Whether the body's text is too long to show at once; worked out once per body.
bool exceedsTextLimit(const std::shared_ptr<FlowBody>& body, qsizetype limit) {
    // Every character takes at least one byte.
    if (body->size() <= limit)
        return false;
    static AssociatedValueMap<bool> verdicts;
    return associatedValue(verdicts, body, [&] {
        // ASCII bytes are their own text, a character each but for "\r\n": no need to
        // build a large text just to count it.
        if (isASCII(body->data()))
            return body->size() - countCRLF(body->data()) > limit;
        return exceedsCharacterLimit(*body->string(), limit);
    });
}

// No text on screen (none at all, or one waiting behind the too-large page): nothing is
// formatted, and there is nothing to format.
void showFormatOff(QPushButton& formatButton) {
    formatButton.setChecked(false);
    formatButton.setEnabled(false);
}

} // namespace

TextViewerController::TextViewerController(QObject* parent) : ContentViewerController(parent) {
    TextViewerSettingsFollower::shared().add(this);
}

TextViewerController::~TextViewerController() {
    TextViewerSettingsFollower::shared().remove(this);
    // The view, and the editor with it, goes after this controller's own parts.
    if (m_editor)
        disconnect(m_editor, nullptr, this, nullptr);
}

CodeEditor* TextViewerController::editor() {
    view();
    return m_editor;
}

QPushButton* TextViewerController::formatButton() {
    view();
    return m_formatButton;
}

QLabel* TextViewerController::statusLabel() {
    view();
    return m_status;
}

QLabel* TextViewerController::colourNote() {
    view();
    return m_colourNote;
}

bool TextViewerController::isShowingTooLargePage() const {
    return m_pages && m_pages->currentIndex() == tooLargePage;
}

QWidget* TextViewerController::makeView() {
    auto* root = new QWidget;
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_pages = new QStackedWidget(root);
    m_editor = new CodeEditor(m_pages);
    m_pages->addWidget(m_editor);

    m_tooLargePage = makeTooLargePage([this] { loadCodeAction(); }, m_pages);
    m_pages->addWidget(m_tooLargePage);
    layout->addWidget(m_pages, 1);

    auto* bar = new QWidget(root);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 2, 8, 2);
    m_status = makeLabel(QString(), ControlSize::small, bar);
    m_status->setAccessibleDescription(tr("Selection"));
    barLayout->addWidget(m_status, 1);
    m_colourNote = makeLabel(tr("Too long to colour"), ControlSize::small, bar);
    m_colourNote->hide();
    barLayout->addWidget(m_colourNote);
    m_formatButton = makeToggleButton(tr("Format"), ControlSize::small, bar);
    m_formatButton->setEnabled(false);
    m_formatButton->setToolTip(tr("Show the text beautified"));
    connect(m_formatButton, &QPushButton::clicked, this, [this](bool on) { toggleFormat(on); });
    barLayout->addWidget(m_formatButton);
    layout->addWidget(bar);

    connect(m_editor, &CodeEditor::statusTextChanged, this, [this] { updateStatusText(); });
    updateStatusText();
    m_loaded = false;
    if (isShown())
        loadIfNeeded();
    return root;
}

void TextViewerController::messageChanged() {
    bodyTextChanged();
}

void TextViewerController::messageContentChanged(FlowChanges changes) {
    const FlowChange body = message()->type() == HttpMessageType::Request
                                ? FlowChange::RequestBody
                                : FlowChange::ResponseBody;
    if (changes & body)
        bodyTextChanged();
}

void TextViewerController::shownChanged() {
    if (isShown())
        loadIfNeeded();
}

void TextViewerController::bodyTextChanged() {
    cancelRendering();
    m_loaded = false;
    m_renderStale = false;
    setSupported(hasBodyText(message().get()));
    // Never the previous message's text, also not while this one is being rendered.
    if (m_editor && !m_editor->code().isEmpty())
        m_editor->clearCode();
    if (isShown())
        loadIfNeeded();
}

void TextViewerController::loadIfNeeded() {
    if (!m_pages)
        return;
    if (!m_loaded)
        load();
    else if (m_renderStale && m_pages->currentIndex() == codePage)
        reloadCode();
}

void TextViewerController::load() {
    m_loaded = true;
    m_renderStale = false;
    if (!supported()) {
        showPage(codePage);
        showFormatOff(*m_formatButton);
        return;
    }
    // Counted only here, when the tab is shown: selecting a flow does no body-sized work.
    if (exceedsTextLimit(message()->body(), tooLargeTextLimit)) {
        showPage(tooLargePage);
        showFormatOff(*m_formatButton);
        return;
    }
    showPage(codePage);
    reloadCode();
}

void TextViewerController::loadCodeAction() {
    if (!m_pages || !supported())
        return;
    showPage(codePage);
    reloadCode();
}

void TextViewerController::showPage(int page) {
    m_pages->setCurrentIndex(page);
    updateStatusText();
}

// The caret's place belongs to the editor: none while the too-large page stands in for it.
void TextViewerController::updateStatusText() {
    m_status->setText(m_pages->currentIndex() == codePage ? m_editor->statusText() : QString());
}

void TextViewerController::toggleFormat(bool on) {
    if (!message())
        return;
    TextViewerSettingsFollower::formatChoices().setValue(message(), on);
    reloadCode();
}

void TextViewerController::reloadCode() {
    const MessageRef current = message();
    if (!current || !m_editor || !hasBodyText(current.get()))
        return;
    cancelRendering();
    m_renderStale = false;
    auto& follower = TextViewerSettingsFollower::shared();
    follower.remember(current);
    const bool format = associatedValue(TextViewerSettingsFollower::formatChoices(), current, [] {
        return Settings::standard().value(SettingsKeys::autoFormatCode);
    });
    m_colourNote->hide();

    const quint64 generation = m_generation;
    if (current->body()->size() < longTextLength) {
        render(generation, format);
        return;
    }
    // Decoding a long body takes as long as laying it out: on a worker, the first time.
    showFormatOff(*m_formatButton);
    m_preparing.start<bool>(
        [body = current->body()](const ViewerWork::IsStale&) { return body->string().has_value(); },
        [this, generation, format](bool) {
            if (generation == m_generation)
                render(generation, format);
        });
}

void TextViewerController::render(quint64 generation, bool format) {
    const QString& text = *message()->body()->string();
    // A text past the beautifier's limit is shown as it is: the toggle must not claim otherwise.
    const bool formattable =
        cachedCodeLanguage(message()).has_value() && text.size() <= formatSizeLimit;
    m_formatButton->setChecked(format && formattable);
    m_formatButton->setEnabled(formattable);
    if (format && formattable)
        requestFormatted(generation);
    else
        requestHighlighted(generation);
    // Until the renderer answers: this message's text as it is.
    if (m_displayedGeneration != generation && m_editor->code() != text)
        putInEditor(generation, AttributedText::plain(text));
}

void TextViewerController::putInEditor(quint64 generation, const AttributedText& text) {
    if (text.text().size() < longTextLength) {
        m_preparing.cancel();
        m_editor->setAttributedText(text);
        return;
    }
    // Readying a long text for the editor walks all of it: on a worker too.
    m_preparing.start<CodeEditor::Prepared>(
        [text](const ViewerWork::IsStale&) { return CodeEditor::Prepared::make(text); },
        [this, generation](CodeEditor::Prepared prepared) {
            if (generation == m_generation && m_editor)
                m_editor->setPrepared(std::move(prepared));
        });
}

void TextViewerController::requestFormatted(quint64 generation) {
    const bool highlight = Settings::standard().value(SettingsKeys::highlightCode);
    m_inRequest = true;
    m_fallbackNeeded = false;
    CodeRenderTicket ticket = formattedBody(
        message(), highlight, this, [this, generation](std::optional<AttributedText> text) {
            if (generation != m_generation)
                return;
            if (text)
                display(generation, *text);
            else if (m_inRequest)
                m_fallbackNeeded = true; // asked below, once the ticket is kept
            else
                requestHighlighted(generation);
        });
    m_inRequest = false;
    m_ticket = std::move(ticket);
    // No beautified form (none for this body, or too long): the highlighted text instead.
    if (m_fallbackNeeded)
        requestHighlighted(generation);
}

void TextViewerController::requestHighlighted(quint64 generation) {
    const bool highlight = Settings::standard().value(SettingsKeys::highlightCode);
    m_ticket = highlightedBody(message(), highlight, this,
                               [this, generation](std::optional<AttributedText> text) {
                                   if (text)
                                       display(generation, *text);
                               });
}

void TextViewerController::display(quint64 generation, const AttributedText& text) {
    if (generation != m_generation || !m_editor)
        return;
    m_displayedGeneration = generation;
    putInEditor(generation, text);
    // Colouring stops at a size; say so rather than leave the user wondering.
    const bool colourable = Settings::standard().value(SettingsKeys::highlightCode) &&
                            cachedCodeLanguage(message()).has_value();
    m_colourNote->setVisible(colourable && text.text().size() > highlightSizeLimit &&
                             std::none_of(text.runs().cbegin(), text.runs().cend(),
                                          [](const auto& run) { return run.color.has_value(); }));
}

void TextViewerController::cancelRendering() {
    m_ticket.cancel();
    m_preparing.cancel();
    ++m_generation;
}

void TextViewerController::renderingSettingsChanged() {
    if (!m_loaded || !message())
        return;
    if (isShown() && m_pages && m_pages->currentIndex() == codePage)
        reloadCode();
    else
        m_renderStale = true;
}

} // namespace wendax

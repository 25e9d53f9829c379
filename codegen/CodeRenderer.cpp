/*
 * Runs formatting and highlighting jobs on one worker thread, which owns a formatter and a
 * highlighter created on first use. Each submitted job shares a cancel flag with its ticket. run
 * sets a deadline, and both script contexts poll shouldStop, so a cancel, a time-out or shutdown
 * interrupts a script partway through. Results come back as a queued call on the receiver's
 * thread, or straight to the caller for the blocking forms.
 */
#include "codegen/CodeRenderer.h"

#include <QMetaObject>
#include <QObject>

#include <future>

#include "codegen/CodeFormater.h"
#include "codegen/CodeHighlighter.h"

namespace wendax {

namespace {

// An interrupted run was cancelled; `run` tells a cancel from a time-out afterwards.
CodeRenderError renderError(const JSError& error) {
    return CodeRenderError{error.kind == JSError::Kind::interrupted
                               ? CodeRenderError::Kind::cancelled
                               : CodeRenderError::Kind::scriptError,
                           error.message};
}

template <typename T> Expected<T, CodeRenderError> renderResult(Expected<T, JSError>&& result) {
    if (!result)
        return Unexpected{renderError(result.error())};
    return std::move(result).value();
}

} // namespace

CodeRenderTicket& CodeRenderTicket::operator=(CodeRenderTicket&& other) noexcept {
    // The ticket being overwritten cancels its own work first. The moved-from ticket is left
    // empty, so its destructor cancels nothing.
    if (this != &other) {
        cancel();
        m_cancelled = std::move(other.m_cancelled);
    }
    return *this;
}

void CodeRenderTicket::cancel() {
    if (m_cancelled)
        m_cancelled->store(true);
    // Dropping the pointer makes a second cancel, or the destructor after a cancel, do nothing.
    m_cancelled.reset();
}

struct CodeRenderer::Scripts {
    CodeFormater formater;
    CodeHighlighter highlighter;
};

CodeRenderer& CodeRenderer::shared() {
    static CodeRenderer renderer;
    return renderer;
}

CodeRenderer::CodeRenderer(double timeBudgetSeconds)
    : m_timeBudget(timeBudgetSeconds), m_worker("Code Rendering") {}

CodeRenderer::~CodeRenderer() {
    shutdown();
}

void CodeRenderer::shutdown() {
    // Set before the sync call so that the interrupt checks stop a running script and queued jobs
    // return early. The job that frees the contexts is then not held up by them.
    m_stopping = true;
    // The contexts belong to the worker thread; free them there before it stops.
    m_worker.sync([this] { m_scripts.reset(); });
    m_worker.shutdown();
}

CodeRenderer::Scripts& CodeRenderer::scripts() {
    if (!m_scripts) {
        m_scripts = std::make_unique<Scripts>();
        // Both contexts poll the same check, so one stop flag and one deadline govern whichever
        // script is running.
        const auto check = [this] { return shouldStop(); };
        m_scripts->formater.jsContext().setInterruptCheck(check);
        m_scripts->highlighter.jsContext().setInterruptCheck(check);
    }
    return *m_scripts;
}

bool CodeRenderer::shouldStop() {
    if (m_stopping)
        return true;
    // No job is set while the scripts load, in run or in warmUp, so only shutdown can stop
    // loading.
    if (!m_running)
        return false;
    if (m_running->cancelled && m_running->cancelled->load())
        return true;
    if (std::chrono::steady_clock::now() > m_running->deadline) {
        // Marked so run can tell a time-out from a cancel, since both reach the script as the same
        // interruption.
        m_running->timedOut = true;
        return true;
    }
    return false;
}

template <typename Result>
Result CodeRenderer::run(const std::function<Result(Scripts&)>& work,
                         std::shared_ptr<std::atomic<bool>> cancelled) {
    // The scripts load before the deadline is taken, so the first job's budget does not include
    // loading Prism and js-beautify.
    Scripts& loaded = scripts();
    m_running = RunningJob{
        std::move(cancelled),
        std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_timeBudget)};
    Result result = work(loaded);
    const bool timedOut = m_running->timedOut;
    m_running.reset();
    // Example: with the default 10 s budget, a beautify still running past its deadline is
    // interrupted and reported as "took longer than 10 s" instead of as cancelled.
    if (!result && result.error().kind == CodeRenderError::Kind::cancelled && timedOut)
        return Unexpected{
            CodeRenderError{CodeRenderError::Kind::timedOut,
                            QStringLiteral("took longer than %1 s").arg(m_timeBudget.count())}};
    return result;
}

void CodeRenderer::warmUp() {
    m_worker.async([this] {
        if (!m_stopping)
            scripts();
    });
}

template <typename Result>
CodeRenderTicket CodeRenderer::submit(std::function<Result(Scripts&)> work, QObject* context,
                                      std::function<void(Result)> done) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    QPointer<QObject> receiver(context);
    m_worker.async(
        [this, cancelled, receiver, work = std::move(work), done = std::move(done)]() mutable {
            // The flag is checked before the run, after it (along with whether the receiver still
            // exists), and again on the receiver's thread just before done. The last check stops a
            // cancel made on that thread from being followed by a callback.
            if (cancelled->load() || m_stopping)
                return;
            Result result = run(work, cancelled);
            if (cancelled->load() || !receiver || m_stopping)
                return;
            QMetaObject::invokeMethod(
                receiver.data(),
                [cancelled, done = std::move(done), result = std::move(result)]() mutable {
                    if (!cancelled->load())
                        done(std::move(result));
                },
                Qt::QueuedConnection);
        });
    return CodeRenderTicket(std::move(cancelled));
}

template <typename Result>
Result CodeRenderer::runNow(const std::function<Result(Scripts&)>& work) {
    std::optional<Result> result;
    // With no cancel flag, only shutdown or the deadline can stop this run. When sync returns
    // false, result is never read and the caller gets a cancelled error instead.
    if (!m_worker.sync([&] { result.emplace(run(work, nullptr)); }))
        return Unexpected{
            CodeRenderError{CodeRenderError::Kind::cancelled, QStringLiteral("renderer stopped")}};
    return std::move(*result);
}

CodeRenderTicket CodeRenderer::format(const QString& code, CodeLanguage language, QObject* context,
                                      std::function<void(FormatResult)> done) {
    return submit<FormatResult>(
        [code, language](Scripts& s) { return renderResult(s.formater.format(code, language)); },
        context, std::move(done));
}

CodeRenderTicket CodeRenderer::highlight(const QString& code, CodeLanguage language,
                                         QObject* context,
                                         std::function<void(HighlightResult)> done) {
    return submit<HighlightResult>(
        [code, language](Scripts& s) {
            return renderResult(s.highlighter.highlight(code, language));
        },
        context, std::move(done));
}

CodeRenderTicket CodeRenderer::formatAndHighlight(const QString& code, CodeLanguage language,
                                                  std::optional<qsizetype> highlightUpTo,
                                                  QObject* context,
                                                  std::function<void(HighlightResult)> done) {
    return submit<HighlightResult>(
        [code, language, highlightUpTo](Scripts& s) -> HighlightResult {
            auto formatted = s.formater.format(code, language);
            if (!formatted)
                return Unexpected{renderError(formatted.error())};
            // Example: with highlightUpTo at 1000, beautified text of 1500 characters comes back
            // plain. With no limit given, the text also stays plain.
            if (!highlightUpTo || formatted->size() > *highlightUpTo)
                return AttributedText::plain(*formatted);
            auto highlighted = s.highlighter.highlight(*formatted, language);
            // Only an interruption is passed on, so run can turn it into timedOut. Any other
            // highlighting error falls back to the plain beautified text.
            if (!highlighted && highlighted.error().kind == JSError::Kind::interrupted)
                return Unexpected{renderError(highlighted.error())};
            return highlighted ? std::move(highlighted).value() : AttributedText::plain(*formatted);
        },
        context, std::move(done));
}

CodeRenderer::FormatResult CodeRenderer::formatNow(const QString& code, CodeLanguage language) {
    return runNow<FormatResult>(
        [&](Scripts& s) { return renderResult(s.formater.format(code, language)); });
}

CodeRenderer::HighlightResult CodeRenderer::highlightNow(const QString& code,
                                                         CodeLanguage language) {
    return runNow<HighlightResult>(
        [&](Scripts& s) { return renderResult(s.highlighter.highlight(code, language)); });
}

} // namespace wendax

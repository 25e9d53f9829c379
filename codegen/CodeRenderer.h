#pragma once

#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "Core/Expected.h"
#include "Core/JSContext.h"
#include "Core/SerialExecutor.h"
#include "codegen/AttributedText.h"
#include "codegen/CodeLanguage.h"

class QObject;

namespace wendax {

class CodeFormater;
class CodeHighlighter;

// Why a render gave no result. A script error or a run past the time budget means the body
// cannot be rendered (show it plain and remember that); a cancelled run may be tried again.
struct CodeRenderError {
    enum class Kind { scriptError, timedOut, cancelled };
    Kind kind = Kind::scriptError;
    QString message;
};

// A pending render. Cancelling (or destroying the ticket) stops the script if it is running,
// skips it if it has not started, and guarantees that its callback is not called afterwards
// (cancel on the thread the callback is delivered to).
class [[nodiscard]] CodeRenderTicket {
public:
    CodeRenderTicket() = default;
    explicit CodeRenderTicket(std::shared_ptr<std::atomic<bool>> cancelled)
        : m_cancelled(std::move(cancelled)) {}
    CodeRenderTicket(CodeRenderTicket&&) noexcept = default;
    CodeRenderTicket& operator=(CodeRenderTicket&& other) noexcept;
    CodeRenderTicket(const CodeRenderTicket&) = delete;
    CodeRenderTicket& operator=(const CodeRenderTicket&) = delete;
    ~CodeRenderTicket() { cancel(); }

    void cancel();
    // Keeps the work going without a ticket (its callback still runs).
    void release() { m_cancelled.reset(); }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

// Runs the shared formatter and highlighter on a thread of their own, so a large body never
// freezes the interface. Both script contexts live and die on that thread; callers get
// results on the thread of the `context` object they pass.
class CodeRenderer {
public:
    using FormatResult = Expected<QString, CodeRenderError>;
    using HighlightResult = Expected<AttributedText, CodeRenderError>;

    // A run that takes longer than this is stopped: pathological input (deep nesting makes
    // beautified output grow with the square of the input) must not keep the thread busy.
    static constexpr double defaultTimeBudgetSeconds = 10;

    static CodeRenderer& shared();

    explicit CodeRenderer(double timeBudgetSeconds = defaultTimeBudgetSeconds);
    ~CodeRenderer(); // shutdown()
    CodeRenderer(const CodeRenderer&) = delete;
    CodeRenderer& operator=(const CodeRenderer&) = delete;

    // Loads both script contexts now, in the background (called at launch).
    void warmUp();

    // Stops a running script, drops queued work, frees the contexts and joins the thread;
    // none of their callbacks runs, nor those of work asked for later. The program calls it for
    // the shared renderer before it exits, so no script still runs while static data is
    // destroyed. Calling it again does nothing.
    void shutdown();

    CodeRenderTicket format(const QString& code, CodeLanguage language, QObject* context,
                            std::function<void(FormatResult)> done);
    CodeRenderTicket highlight(const QString& code, CodeLanguage language, QObject* context,
                               std::function<void(HighlightResult)> done);
    // Beautifies, then highlights the beautified text when `highlightUpTo` is given and the
    // text is no longer than that (else it stays plain, as it does when highlighting fails).
    // A beautifier error is the result.
    CodeRenderTicket formatAndHighlight(const QString& code, CodeLanguage language,
                                        std::optional<qsizetype> highlightUpTo, QObject* context,
                                        std::function<void(HighlightResult)> done);

    // Blocking forms for work that is not on the interface thread (tests, benchmarks).
    FormatResult formatNow(const QString& code, CodeLanguage language);
    HighlightResult highlightNow(const QString& code, CodeLanguage language);

private:
    struct Scripts;
    template <typename Result>
    CodeRenderTicket submit(std::function<Result(Scripts&)> work, QObject* context,
                            std::function<void(Result)> done);
    template <typename Result>
    Result run(const std::function<Result(Scripts&)>& work,
               std::shared_ptr<std::atomic<bool>> cancelled);
    template <typename Result> Result runNow(const std::function<Result(Scripts&)>& work);
    Scripts& scripts(); // on the worker only
    bool shouldStop();  // on the worker only

    struct RunningJob {
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::chrono::steady_clock::time_point deadline;
        bool timedOut = false;
    };

    const std::chrono::duration<double> m_timeBudget;
    std::unique_ptr<Scripts> m_scripts;  // created and destroyed on the worker
    std::optional<RunningJob> m_running; // worker only; read by the interrupt checks
    std::atomic<bool> m_stopping{false};
    SerialExecutor m_worker;
};

} // namespace wendax

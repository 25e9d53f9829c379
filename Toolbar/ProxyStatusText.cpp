/*
 * Turns a proxy status and the recording flag into the status line's runs and an optional error
 * message. It covers three cases in turn: failed, listening and stopped. plainText joins the runs'
 * texts, with emphasis dropped.
 */
#include "Toolbar/ProxyStatusText.h"

namespace wendax {

QString ProxyStatusText::plainText() const {
    QString text;
    for (const StatusTextRun& run : runs)
        text += run.text;
    return text;
}

ProxyStatusText proxyStatusText(const DorvaneCore::ProxyStatus& status, bool recording) {
    ProxyStatusText result;
    if (const auto* error = status.errorState()) {
        // A failure shows only this unemphasised headline; the proxy's own message goes to
        // errorMessage, which is what makes the error icon appear.
        result.runs = {{error->duringStart ? QStringLiteral("Proxy failed to start")
                                           : QStringLiteral("Proxy stopped because of exception"),
                        false}};
        result.errorMessage = error->message;
    } else if (const auto* listening = status.listeningState()) {
        // With both notes below, the whole line would not fit the field: the port leads alone.
        const bool twoNotes = !recording && listening->caError;
        result.runs = {
            {twoNotes ? QStringLiteral("Port ") : QStringLiteral("Proxy listening on port "),
             false},
            {QString::number(listening->port), true}};
        if (!recording)
            result.runs +=
                {{QStringLiteral("  |  Recording "), false}, {QStringLiteral("paused"), true}};
        if (listening->caError) {
            result.runs +=
                {{QStringLiteral("  |  HTTPS decryption "), false}, {QStringLiteral("off"), true}};
            // The CA error text fills %1. Setting errorMessage while listening also swaps the
            // address button for the error icon.
            result.errorMessage =
                QStringLiteral("HTTPS is relayed without decryption. %1\n\nPreferences > HTTPS > "
                               "Regenerate makes a new certificate authority and restarts the "
                               "proxy with decryption.")
                    .arg(*listening->caError);
        }
    } else {
        // Neither failed nor listening: a single plain run and no error message, so the address
        // button shows.
        result.runs = {{QStringLiteral("Proxy stopped"), false}};
    }
    return result;
}

} // namespace wendax

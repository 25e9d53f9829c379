/*
 * Base plumbing shared by every content viewer: each setter compares with the stored value and
 * calls its virtual hook only on a real change, so subclasses need not filter repeats.
 * BodyViewerController turns each message replacement or body-related change into one showBody
 * call, whose answer becomes `supported`.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"

namespace wendax {

void ContentViewerController::setMessage(std::shared_ptr<FlowHttpMessage> message) {
    // Compares pointers, not contents: an equal but distinct message object still runs
    // messageChanged().
    if (message == m_message)
        return;
    m_message = std::move(message);
    messageChanged();
}

void ContentViewerController::messageUpdated(FlowChanges changes) {
    if (m_message && changes)
        messageContentChanged(changes);
}

void ContentViewerController::setShown(bool shown) {
    if (m_shown == shown)
        return;
    m_shown = shown;
    shownChanged();
}

void ContentViewerController::setSupported(bool supported) {
    if (m_supported == supported)
        return;
    m_supported = supported;
    Q_EMIT supportedChanged(supported);
}

FlowChanges ContentViewerController::bodyChanges(const FlowHttpMessage& message) {
    if (message.type() == HttpMessageType::Request)
        return FlowChange::RequestBody | FlowChange::RequestSavedPath;
    // A response also reacts to streaming, which the request's mask leaves out.
    return FlowChanges(FlowChange::ResponseBody) | FlowChange::ResponseSavedPath |
           FlowChange::ResponseStreaming;
}

void BodyViewerController::bodyChanged() {
    const auto& current = message();
    if (!current || !current->body()) {
        setSupported(false);
        return;
    }
    setSupported(showBody(current->body(), current->mime()));
}

void BodyViewerController::messageContentChanged(FlowChanges changes) {
    if (changes & bodyChanges(*message()))
        bodyChanged();
}

} // namespace wendax

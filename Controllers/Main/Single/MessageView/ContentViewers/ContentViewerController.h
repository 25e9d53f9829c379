#pragma once

#include "Core/Flow.h"
#include "app/window/ViewController.h"

#include <memory>
#include <optional>

namespace wendax {

// One tab of a message view. The message view hands it the side's current message and the
// store's change masks for that message's flow; the viewer decides `supported` cheaply from
// them and does body-sized work only while its tab is shown (or once per message, cached).
class ContentViewerController : public ViewController {
    Q_OBJECT
public:
    using ViewController::ViewController;

    bool supported() const { return m_supported; }
    const std::shared_ptr<FlowHttpMessage>& message() const { return m_message; }

    // Set by the message view. A different object runs messageChanged(); the same one
    // changes nothing.
    void setMessage(std::shared_ptr<FlowHttpMessage> message);
    // Changes of the current message's flow, as the store announced them. Not called for
    // the change that replaced the message (setMessage covers that).
    void messageUpdated(FlowChanges changes);

    // Whether this viewer's tab is the one on screen (selected, and the message view
    // visible). At most one viewer of a message view is shown at a time.
    void setShown(bool shown);
    bool isShown() const { return m_shown; }

    // Shown in the message header while this viewer's tab is selected; none by default.
    // The viewer keeps owning it: the message view borrows it into its header and, when
    // another tab is selected or the message view goes, hides it and gives it back to the
    // parent it had (none or a widget of the viewer's). It is never deleted there.
    virtual QWidget* optionView() { return nullptr; }

Q_SIGNALS:
    void supportedChanged(bool supported);

protected:
    void setSupported(bool supported);
    // The message was replaced (possibly by none).
    virtual void messageChanged() = 0;
    // Parts of the current message's flow changed (a body arrived, a saved path...).
    virtual void messageContentChanged(FlowChanges changes) { Q_UNUSED(changes); }
    virtual void shownChanged() {}

    // The change bits that concern `message`'s body, by its side.
    static FlowChanges bodyChanges(const FlowHttpMessage& message);

private:
    std::shared_ptr<FlowHttpMessage> m_message;
    bool m_supported = false;
    bool m_shown = false;
};

// A viewer of the body alone: `supported` is what showBody answers, asked again whenever
// the message or its body changes.
class BodyViewerController : public ContentViewerController {
    Q_OBJECT
public:
    using ContentViewerController::ContentViewerController;

protected:
    // Takes the body to show and answers whether it can. Keep it cheap: defer decoding and
    // building until the tab is shown.
    virtual bool showBody(const std::shared_ptr<FlowBody>& body,
                          const std::optional<QString>& mime) = 0;
    void bodyChanged();

    void messageChanged() override { bodyChanged(); }
    void messageContentChanged(FlowChanges changes) override;
};

} // namespace wendax

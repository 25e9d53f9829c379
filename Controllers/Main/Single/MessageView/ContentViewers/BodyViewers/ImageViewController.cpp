/*
 * Shows an image body in a scroll area. showBody accepts a body by its MIME type and header probe,
 * but pixels are decoded on the background pool only once the view exists and the tab is shown,
 * whichever happens last. Each new body first goes through forgetBody, which raises m_generation,
 * so a decode that finishes after the body changed is dropped in its continuation. A failed decode
 * marks the body in a map shared by every controller and withdraws support, so showBody refuses
 * that body from then on.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/ImageViewController.h"

#include "Core/AssociatedValue.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>

namespace wendax {

namespace {

// Bodies whose header read but whose pixels did not decode: never tried again.
AssociatedValueMap<bool>& failedDecodes() {
    // One map for all controllers, so a body that failed to decode in one viewer is refused by
    // every other.
    static AssociatedValueMap<bool> map;
    return map;
}

} // namespace

// The scroll area does not resize its widget (widgetResizable is false), so the view sizes itself
// to the image; updateGeometry lets layouts read the new sizeHint.
void FlippedImageView::setImage(const QImage& image) {
    m_image = image;
    resize(m_image.size());
    updateGeometry();
    update();
}

void FlippedImageView::paintEvent(QPaintEvent* event) {
    if (m_image.isNull())
        return;
    QPainter painter(this);
    // Only the damaged part that overlaps the image is drawn, so repainting a thin strip of a
    // large image draws just that strip.
    const QRect area = event->rect() & m_image.rect();
    painter.drawImage(area.topLeft(), m_image, area);
}

ImageViewController::ImageViewController(QObject* parent) : BodyViewerController(parent) {}

ImageViewController::~ImageViewController() {
    m_decoding.cancel();
}

const QImage& ImageViewController::image() {
    // view() is called first so that m_imageView exists before it is read.
    view();
    return m_imageView->image();
}

QWidget* ImageViewController::makeView() {
    m_scrollArea = new QScrollArea;
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_scrollArea->setWidgetResizable(false);
    m_imageView = new FlippedImageView;
    m_imageView->resize(0, 0);
    m_scrollArea->setWidget(m_imageView);
    // makeView can run after the tab is already shown; decodeIfNeeded does nothing without the
    // image view, so decoding has to start here in that case.
    if (isShown())
        decodeIfNeeded();
    return m_scrollArea;
}

bool ImageViewController::showBody(const std::shared_ptr<FlowBody>& body,
                                   const std::optional<QString>& mime) {
    // The same body again (its saved path changed): nothing to do.
    if (m_body && body == m_body)
        return true;
    forgetBody();
    // forgetBody has already run, so a refused body still clears the previous body's image.
    if (!mime || !mime->startsWith(QLatin1String("image/")) || body->data().isEmpty())
        return false;
    if (failedDecodes().value(body))
        return false;
    // The header only: a few bytes, whatever the body's size.
    const auto probe = probeImage(body->data());
    if (!probe)
        return false;
    m_body = body;
    m_probe = *probe;
    if (isShown())
        decodeIfNeeded();
    return true;
}

void ImageViewController::messageChanged() {
    // No body to ask showBody about: the previous one's pixels go now, not at the next image.
    if (!message() || !message()->body())
        forgetBody();
    BodyViewerController::messageChanged();
}

void ImageViewController::forgetBody() {
    m_body.reset();
    ++m_generation;
    m_decoding.cancel();
    m_decoding = {};
    clearImage();
}

void ImageViewController::shownChanged() {
    if (isShown())
        decodeIfNeeded();
}

void ImageViewController::decodeIfNeeded() {
    // Returns when there is no view yet, no body, the body's pixels are already on screen, or a
    // decode is still running.
    if (!m_imageView || !m_body || m_body == m_shownBody || m_decoding.isRunning())
        return;
    // Captured by value so the continuation can tell whether forgetBody ran during the decode:
    // with generation 3 captured and a new body raising m_generation to 4, the stale image is
    // dropped.
    const quint64 generation = m_generation;
    const std::shared_ptr<FlowBody> body = m_body;
    m_decoding = decodeImageInBackground(body->data(), m_probe)
                     .then(this, [this, generation, body](const QImage& image) {
                         if (generation == m_generation)
                             decoded(body, image);
                     });
}

void ImageViewController::decoded(const std::shared_ptr<FlowBody>& body, const QImage& image) {
    if (image.isNull()) {
        failedDecodes().setValue(body, true);
        m_body.reset();
        setSupported(false);
        return;
    }
    m_shownBody = body;
    m_imageView->setImage(image);
}

void ImageViewController::clearImage() {
    m_shownBody.reset();
    // Clears only when something is shown, which avoids a needless resize and repaint.
    if (m_imageView && !m_imageView->image().isNull())
        m_imageView->setImage({});
}

} // namespace wendax

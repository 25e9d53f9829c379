#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/ImageDecoding.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"

#include <QFuture>
#include <QImage>
#include <QPointer>

class QScrollArea;

namespace wendax {

// An image shown at its own size from the top-left corner.
class FlippedImageView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void setImage(const QImage& image);
    const QImage& image() const { return m_image; }
    QSize sizeHint() const override { return m_image.size(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};

// An image body. Supported when the MIME type starts with "image/" and the body reads as a
// raster image of at most maxImagePixels by its header, or opens as an SVG document; the
// pixels are decoded on a background thread the first time the tab is shown for the body.
// A body that then fails to decode, or an SVG larger than the cap, loses its tab and is not
// tried again.
class ImageViewController : public BodyViewerController {
    Q_OBJECT
public:
    explicit ImageViewController(QObject* parent = nullptr);
    ~ImageViewController() override;

    // What is on screen (null until decoded).
    const QImage& image();
    bool isDecoding() const { return m_decoding.isRunning(); }

protected:
    QWidget* makeView() override;
    bool showBody(const std::shared_ptr<FlowBody>& body,
                  const std::optional<QString>& mime) override;
    void messageChanged() override;
    void shownChanged() override;

private:
    void forgetBody();
    void decodeIfNeeded();
    void decoded(const std::shared_ptr<FlowBody>& body, const QImage& image);
    void clearImage();

    QPointer<QScrollArea> m_scrollArea;
    QPointer<FlippedImageView> m_imageView;
    // The body that showBody accepted, its probe, and the body whose pixels are shown.
    std::shared_ptr<FlowBody> m_body;
    ImageProbe m_probe;
    std::shared_ptr<FlowBody> m_shownBody;
    QFuture<void> m_decoding;
    quint64 m_generation = 0;
};

} // namespace wendax

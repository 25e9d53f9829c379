#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"

#include <QPointer>

class QStackedWidget;

namespace wendax {

class HexView;

// The body bytes as hex, or, for a response the proxy streamed instead of keeping, a page
// saying why there is nothing to show. Handing the bytes over shares them; only the rows on
// screen are ever drawn, so selecting a flow with a large body costs nothing here.
class HexViewerController : public ContentViewerController {
    Q_OBJECT
public:
    static constexpr int hexPage = 0;
    static constexpr int streamPage = 1;

    explicit HexViewerController(QObject* parent = nullptr);
    ~HexViewerController() override;

    // Shows `data` on the hex page, whatever the message; `supported` is left as it is.
    void showData(const QByteArray& data);

    HexView* hexView();
    // The page on screen: hexPage or streamPage.
    int currentPage();

protected:
    QWidget* makeView() override;
    void messageChanged() override;
    void messageContentChanged(FlowChanges changes) override;

private:
    void bodyStreamedOrChanged();

    QPointer<QStackedWidget> m_tabView;
    QPointer<HexView> m_hexView;
};

} // namespace wendax

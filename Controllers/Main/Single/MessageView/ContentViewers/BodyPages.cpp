/*
 * Builds the placeholder pages a body viewer shows instead of its content. One is a centred
 * loading label. The other explains that a text is too long and offers a button whose click runs
 * the caller's callback. Both pages are created under the given parent, and each page holds its
 * own layout and widgets.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyPages.h"

#include "app/window/Controls.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace wendax {

QWidget* makeLoadingPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    auto* label =
        makeLabel(QCoreApplication::translate("BodyPages", "Loading…"), ControlSize::regular, page);
    // Centred in the page, because the layout gives the single label all of the page's space.
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return page;
}

QWidget* makeTooLargePage(std::function<void()> showAnyway, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    // Stretches above and below keep the explanation and the button together in the vertical
    // middle of the page.
    layout->addStretch();
    auto* explanation = makeLabel(
        QCoreApplication::translate("BodyPages", "This text is too long to show quickly."),
        ControlSize::regular, page);
    explanation->setAlignment(Qt::AlignCenter);
    layout->addWidget(explanation);
    auto* showButton = makePushButton(QCoreApplication::translate("BodyPages", "Show Text"),
                                      std::move(showAnyway), page);
    layout->addWidget(showButton, 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

} // namespace wendax

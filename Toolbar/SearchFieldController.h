#pragma once

#include "app/window/ViewController.h"

#include <QTimer>

class QLineEdit;

namespace wendax {

class FlowStore;

// The URL search field: narrows the flow list to the flows whose URL text contains the
// trimmed text, through the store's search region. Typing is applied after a short pause so
// a large list is filtered once per burst of keys, not once per key.
class SearchFieldController : public ViewController {
    Q_OBJECT
public:
    static constexpr int typingPauseMs = 200;

    explicit SearchFieldController(FlowStore& store, QObject* parent = nullptr);
    ~SearchFieldController() override;

    QLineEdit* searchField();
    // Applies the field's text now.
    void search();

protected:
    QWidget* makeView() override;

private:
    FlowStore& m_store;
    QTimer m_typingPause;
};

} // namespace wendax

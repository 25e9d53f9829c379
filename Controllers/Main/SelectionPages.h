#pragma once

#include "Core/Flow.h"
#include "app/window/ViewController.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPushButton>

#include <functional>

#include <memory>

namespace wendax {

// The page shown while two or more flows are selected.
class MultiSelectionViewController : public ViewController {
    Q_OBJECT
public:
    using ViewController::ViewController;

    const QList<std::shared_ptr<Flow>>& flows() const { return m_flows; }
    // Names the number of flows.
    void setFlows(QList<std::shared_ptr<Flow>> flows);
    // Lets go of flows that left the store; the label keeps its number.
    void releaseFlows(const std::function<bool(const Flow&)>& gone);

    QLabel* label() const { return m_label; }
    QPushButton* button() const { return m_button; }

protected:
    QWidget* makeView() override;

private:
    void updateLabel();

    QList<std::shared_ptr<Flow>> m_flows;
    qsizetype m_count = 0;
    QPointer<QLabel> m_label;
    QPointer<QPushButton> m_button;
};

// The page shown while nothing is selected.
class NoSelectionViewController : public ViewController {
    Q_OBJECT
public:
    using ViewController::ViewController;

    QLabel* label() const { return m_label; }
    QPushButton* button() const { return m_button; }

protected:
    QWidget* makeView() override;

private:
    QPointer<QLabel> m_label;
    QPointer<QPushButton> m_button;
};

} // namespace wendax

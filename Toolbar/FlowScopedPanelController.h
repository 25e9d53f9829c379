#pragma once

#include "app/window/ViewController.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;

namespace wendax {

class DorvaneCore;
class Flow;
class Popover;

// Base of the toolbar's panels that work on a scope of flows: the selected ones, the listed
// (filtered) ones or all of them. While the panel is on screen `flows` follows the chosen
// source; when its popover closes the list stays as it was.
class FlowScopedPanelController : public ViewController {
    Q_OBJECT
public:
    // Values in this order; the scope pop-up lists them as "Selected", "Listed", "All".
    enum class ScopeChoice { listed, selected, all };
    static QString title(ScopeChoice scope);

    explicit FlowScopedPanelController(DorvaneCore& core, QObject* parent = nullptr);
    ~FlowScopedPanelController() override;

    const QList<std::shared_ptr<Flow>>& flows() const { return m_source ? *m_source : m_flows; }
    // Read back from the pop-up's chosen title.
    ScopeChoice scopeChoice();
    QComboBox* flowScopeSelectionButton();

    // Follows the chosen scope again; the current list arrives at once. The pop-up's action.
    void flowSelectionChanged();
    // Shown: follow the scope. Closing: stop following, keep the list.
    virtual void viewDidAppear();
    virtual void popoverWillClose();
    // Shows and closes with this popover.
    virtual void attachPopover(Popover& popover);
    Popover* popover() const;

    // When the last change of `flows` only appended rows: the first of them and their count.
    struct Append {
        qsizetype first = 0;
        qsizetype count = 0;
    };
    const std::optional<Append>& lastAppend() const { return m_lastAppend; }

Q_SIGNALS:
    void flowsChanged();

protected:
    virtual ScopeChoice defaultScopeChoice() const = 0;
    virtual QWidget* makeContentView() = 0;
    virtual QString panelTitle() const = 0;
    QWidget* makeView() override;
    DorvaneCore& core() const { return m_core; }

private:
    void unsubscribe();
    void setSource(const QList<std::shared_ptr<Flow>>& source, std::optional<Append> append = {});

    DorvaneCore& m_core;
    QComboBox* m_flowScopeSelectionButton = nullptr;
    QPointer<Popover> m_popover;
    // While following: the source list itself. A copy would make the store copy its whole
    // list at its next append; the list is copied only when the panel stops following.
    const QList<std::shared_ptr<Flow>>* m_source = nullptr;
    QList<std::shared_ptr<Flow>> m_flows; // the list as it was when following stopped
    std::vector<QMetaObject::Connection> m_subscriptions;
    std::optional<Append> m_lastAppend;
};

} // namespace wendax

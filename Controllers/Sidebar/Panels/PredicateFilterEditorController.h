#pragma once

#include "app/window/ViewController.h"

#include <memory>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;

namespace wendax {

class FlowPredicateEditorController;
class FlowStore;
class PredicateFilterItem;

// The sheet in which a saved filter is named and its rules are built, for a new filter or
// for `item`. Nothing changes the item until the caller applies an accepted sheet (result 1).
class PredicateFilterEditorController final : public ViewController {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 520;
    static constexpr int minimumHeight = 200;

    PredicateFilterEditorController(std::shared_ptr<FlowStore> store,
                                    std::shared_ptr<PredicateFilterItem> item,
                                    QObject* parent = nullptr);
    ~PredicateFilterEditorController() override;

    QDialog* dialog();
    FlowPredicateEditorController& flowPredicateEditorController() const {
        return *m_flowPredicateEditorController;
    }
    QLineEdit* filterNameTextField() const { return m_filterNameTextField; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* helpButton() const { return m_helpButton; }
    // Says why OK was refused; hidden otherwise.
    QLabel* problemLabel() const { return m_problemLabel; }

    // The name without surrounding white space; "Untitled" when nothing is left.
    QString filterName() const;
    // Gives the edited item the name and a new filter from the rules.
    void applyToEditingItem();
    std::shared_ptr<PredicateFilterItem> makeNewItem();

protected:
    QWidget* makeView() override;

private:
    // Ends the sheet with the button's code: 1 accepts (once the rules can be kept), 0
    // cancels.
    void okAction(int code);
    void showHelp();

    const std::shared_ptr<FlowStore> m_store;
    const std::shared_ptr<PredicateFilterItem> m_editingFilterItem;
    FlowPredicateEditorController* m_flowPredicateEditorController;
    QLineEdit* m_filterNameTextField = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_helpButton = nullptr;
    QLabel* m_problemLabel = nullptr;
};

} // namespace wendax

#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONIndex.h"
#include "app/window/ActionRouter.h"
#include "app/window/ViewController.h"

#include <QPointer>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QToolButton;

namespace wendax {

class JsonOutlineView;
class JsonTreeModel;

// The tree of one body in an outline, the key path of the selected item in a bar below it
// (with a button that expands the item and everything below it), and a find bar over every
// item's text.
class JSONOutlineViewController : public ViewController, public EditActionHandler {
    Q_OBJECT
public:
    explicit JSONOutlineViewController(QObject* parent = nullptr);
    ~JSONOutlineViewController() override;

    // Replaces the whole tree (none clears it), with a new find index, then expands it as the
    // auto-expansion setting asks. The find bar's matches and the find position start over.
    void setTopItem(std::shared_ptr<const JsonItemTree> tree);
    const std::shared_ptr<const JsonItemTree>& topItem() const { return m_tree; }
    const JSONIndex& jsonIndex() const { return m_index; }

    // Expands or collapses the tree as `jsonViewAutoExpansion` asks (top item only by
    // default).
    void applyAutoExpansion();
    // Expands the selected item with all its descendants.
    void expandItem();
    // Reads the outline's selection and refreshes the key path bar.
    void selectedNodeChanged();
    // The selected item's number, or -1.
    std::int32_t selectedItem() const { return m_selectedItem; }

    // The range of the item selected last (kept while nothing is selected); finds continue
    // from it.
    JsonTextRange firstSelectedRange() const { return m_firstSelectedRange; }

    // Find bar.
    void showFindBar();
    void closeFindBar();
    bool isFindBarVisible() const;
    void setFindText(const QString& text);
    // Reveal the next / previous match (wrapping around); false when there is none.
    bool findNext();
    bool findPrevious();
    // The matches of the find field's text, and the one revealed last (-1 when none).
    qsizetype matchCount() const { return qsizetype(m_matches.size()); }
    qsizetype currentMatch() const { return m_currentMatch; }

    // Expands only the item's ancestors, selects its row and scrolls to it.
    void revealItem(std::int32_t number);

    JsonOutlineView* outlineView();
    JsonTreeModel* model() const { return m_model; }
    QLabel* keyPathLabel();
    QToolButton* expandButton();
    QWidget* bottomBar();
    QLineEdit* findField();
    QLabel* findStatusLabel();

    bool canFind() const override { return m_tree != nullptr; }
    void find() override { showFindBar(); }

protected:
    QWidget* makeView() override;

private:
    void selectionStep();
    void updateKeyPathBar();
    void findTextEdited();
    void updateMatches();
    bool revealMatch(qsizetype match);
    void updateFindStatus();
    // The match to continue from when the selection still sits on the last revealed match.
    bool selectionOnCurrentMatch() const;
    bool prepareMatches();

    JsonTreeModel* m_model;
    QPointer<JsonOutlineView> m_outline;
    QPointer<QWidget> m_bottomBar;
    QPointer<QLabel> m_keyPathLabel;
    QPointer<QToolButton> m_expandButton;
    QPointer<QWidget> m_findBar;
    QPointer<QLineEdit> m_findField;
    QPointer<QLabel> m_findStatus;

    std::shared_ptr<const JsonItemTree> m_tree;
    JSONIndex m_index;
    std::int32_t m_selectedItem = -1;
    JsonTextRange m_firstSelectedRange;

    QString m_matchedTerm;
    std::vector<qint64> m_matches;
    qsizetype m_currentMatch = -1;
};

} // namespace wendax

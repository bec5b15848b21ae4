/*
 * Shows a list of entries as a tree and reports the index of the chosen one. setEntries() builds
 * the items and stores each entry's index in its item; choose() and current() read it back, while
 * setCurrent() goes the other way through m_items. The tree and m_items must therefore be filled
 * together, in entry order. Visibility and width are written to the settings by saveShown() and
 * read by restoreShown().
 */
#include "ContentsPanel.h"

#include "SettingsKeys.h"

#include <QHeaderView>
#include <QMainWindow>
#include <QSettings>
#include <QTreeWidget>

#include <algorithm>

namespace {

constexpr int kIndexRole = Qt::UserRole;

}  // namespace

ContentsPanel::ContentsPanel(QWidget* parent) : QDockWidget(QStringLiteral("Contents"), parent)
{
    // QMainWindow::saveState() tells docks apart by object name.
    setObjectName(QStringLiteral("contents"));
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("contentsTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setUniformRowHeights(true);
    m_tree->setAccessibleName(QStringLiteral("Contents"));
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    setWidget(m_tree);
    setFocusProxy(m_tree);
    // A click chooses at once; Enter (and a double click) comes as an activation.
    connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { choose(item); });
    // A double click can report the same entry more than once, so receivers must bear repeats.
    connect(m_tree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { choose(item); });
}

void ContentsPanel::setEntries(const QVector<Entry>& entries)
{
    // Clearing the tree deletes its items, so the pointers in m_items must go with them.
    m_tree->clear();
    m_items.clear();
    m_items.reserve(entries.size());
    // The item each open level hangs from.
    QVector<QTreeWidgetItem*> parents;
    for (int i = 0; i < entries.size(); ++i) {
        // Depths 0, 2, 1 nest as 0, 1, 1: the second can go only one level below the first, and
        // the third cuts the list back and becomes the second's sibling.
        const int depth = std::clamp(entries[i].depth, 0, int(parents.size()));
        parents.resize(depth);
        auto* item = depth == 0 ? new QTreeWidgetItem(m_tree) : new QTreeWidgetItem(parents.last());
        item->setText(0, entries[i].title);
        item->setToolTip(0, entries[i].title);
        item->setData(0, kIndexRole, i);
        parents.append(item);
        m_items.append(item);
    }
    m_tree->expandAll();
}

void ContentsPanel::setCurrent(int index)
{
    QTreeWidgetItem* item = index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
    // An unchanged mark causes no scrolling, so a tree the reader has scrolled stays put.
    if (item == m_tree->currentItem())
        return;
    const QSignalBlocker block(m_tree);
    if (!item) {
        m_tree->clearSelection();
        m_tree->setCurrentItem(nullptr);
        return;
    }
    m_tree->setCurrentItem(item);
    m_tree->scrollToItem(item);
}

int ContentsPanel::current() const
{
    const QTreeWidgetItem* item = m_tree->currentItem();
    return item ? item->data(0, kIndexRole).toInt() : -1;
}

void ContentsPanel::choose(QTreeWidgetItem* item)
{
    if (item)
        emit entryChosen(item->data(0, kIndexRole).toInt());
}

void ContentsPanel::restoreShown(QMainWindow* window)
{
    const QSettings profile(SettingsKeys::kOrganization, SettingsKeys::kApplication);
    const int width = profile.value(SettingsKeys::kContentsWidth, 0).toInt();
    setVisible(profile.value(SettingsKeys::kContentsVisible, false).toBool());
    if (window && width > 0 && width < 10000)
        window->resizeDocks({this}, {width}, Qt::Horizontal);
}

void ContentsPanel::saveShown() const
{
    QSettings profile(SettingsKeys::kOrganization, SettingsKeys::kApplication);
    // isHidden() is true only if the panel itself was hidden; isVisible() would also be false
    // while its window is closed.
    profile.setValue(SettingsKeys::kContentsVisible, !isHidden());
    profile.setValue(SettingsKeys::kContentsWidth, width());
}

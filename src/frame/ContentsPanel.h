#pragma once

#include <QDockWidget>
#include <QString>
#include <QVector>

class QMainWindow;
class QTreeWidget;
class QTreeWidgetItem;

// The dock beside the book that lists its contents as a tree: a book's own contents, or a comic's
// pages. Choosing an entry (a click, Enter) sends its index out; the frame takes it to the view.
// The entry being read is marked as the current item. The tree is a plain item view, so the
// keyboard reaches it and assistive tools read its items by their titles.
class ContentsPanel : public QDockWidget {
    Q_OBJECT
public:
    struct Entry {
        QString title;
        int depth = 0;  // 0 at the top level
    };

    explicit ContentsPanel(QWidget* parent = nullptr);

    // The entries in their order, nested by depth (a depth deeper than the one above it by more
    // than one nests one level).
    void setEntries(const QVector<Entry>& entries);
    // Marks the entry `index` as the one being read; -1 marks none.
    void setCurrent(int index);
    int current() const;
    int entryCount() const { return int(m_items.size()); }
    QTreeWidget* tree() const { return m_tree; }
    // Shown or hidden as the reader left it (hidden the first time), at the width it had, in
    // `window`; and kept for the next start.
    void restoreShown(QMainWindow* window);
    void saveShown() const;

signals:
    void entryChosen(int index);

private:
    void choose(QTreeWidgetItem* item);

    QTreeWidget* m_tree;
    QVector<QTreeWidgetItem*> m_items;
};

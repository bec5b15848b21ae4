#pragma once

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include "CommandTarget.h"
#include "ToolProgress.h"
#include "UserMessageBox.h"
#include "ViewHost.h"

class CFolianDoc;
class ContentsPanel;
class MPCStatusBar;
class QAction;
class QLabel;
class QMenu;
class QToolBar;

// The program's only top-level window. It owns the toolbar, the status bar with its home-page
// link and the window title; it hosts the document's view (ebook or comic) in its pane and
// routes every command to the active view, the document, itself and the application, enabling
// a command exactly when one of them handles it. It remembers its placement between runs and,
// on close, first asks the optional close-time component whether it may close.
class CMainFrame : public QMainWindow, public ViewHost, public CommandTarget {
    Q_OBJECT
public:
    explicit CMainFrame(CFolianDoc* document, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Builds title, menus, toolbar, status bar and link, and restores the saved placement.
    bool OnCreate();
    void OnUpdateFrameTitle(bool addToTitle);
    // Saves the placement; called as the window goes away.
    void DestroyWindow();

    // The last stop on the command route (the application).
    void setApplicationTarget(CommandTarget* target) { m_appTarget = target; }
    void routeCommand(int id);
    bool isCommandEnabled(int id) const;
    void updateCommandUI();
    QAction* commandAction(int id) const { return m_actions.value(id); }
    QToolBar* toolBar() const { return m_toolBar; }
    MPCStatusBar* statusBarPanes() const { return m_statusBar; }
    QLabel* homeLink() const { return m_homeLink; }
    QString homePage() const { return m_homePage; }

    void setRecentFiles(const QStringList& paths);
    QList<QAction*> recentFileActions() const { return m_recentActions; }

    // The view in the pane and the command target it stands for; any view but the ebook view
    // counts as the comic view.
    QWidget* activeView() const { return m_paneView; }
    void setPaneView(QWidget* view, CommandTarget* target);
    // Gives the pane's view its initial update after an open.
    void paneInitialUpdate();
    void setMessageText(const QString& text);

    // The folder of the application icon in the program's resources: app-<size>.png and app.svg.
    static QString applicationIconFolder();

    // Where the close-time component is looked for (the program folder by default).
    void setAdLibraryPath(const QString& path) { m_adLibraryPath = path; }

    bool hasPaneView(ViewKind kind) const override;
    bool createPaneView(ViewKind kind) override;

    // The frame's own command: full screen.
    bool handlesCommand(int id) const override;
    void onCommand(int id) override;
    // Full screen without menu, toolbar and status bar, or back to the window as it was.
    void OnFullScreen();
    // Shows or hides the contents panel.
    void OnContents();
    ContentsPanel* contentsPanel() const { return m_contents; }
    // Shows the runs of tools: the wait cursor, the held input, the progress dialog.
    ToolProgress& toolProgress() { return m_toolProgress; }

signals:
    void fileDropped(const QString& path);
    // The close goes ahead: the run's work folders can go.
    void closing();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createActions();
    void createMenus();
    bool createToolBar();
    bool createStatusBar();
    void restorePlacement();
    void createContentsPanel();
    // The panel lists what the open book (or comic) holds, and marks where it is read.
    void fillContents();
    void markCurrentContents();
    void goContentsEntry(int index);
    void followHomeLink();
    QString promptFor(QAction* action) const;
    // A menu or toolbar prompt is over: the idle text, then the view's status line again.
    void endPrompt();
    bool OnClose();

    CFolianDoc* m_document;
    // The tools an open runs, and the program's messages, as the reader sees them.
    ToolProgress m_toolProgress;
    UserMessageBox m_messageBox;
    CommandTarget* m_appTarget = nullptr;
    QHash<int, QAction*> m_actions;
    QList<QAction*> m_recentActions;
    QAction* m_recentPlaceholder = nullptr;
    QMenu* m_fileMenu = nullptr;
    QToolBar* m_toolBar = nullptr;
    MPCStatusBar* m_statusBar = nullptr;
    ContentsPanel* m_contents = nullptr;
    QLabel* m_homeLink = nullptr;
    QPointer<QWidget> m_paneView;
    CommandTarget* m_paneTarget = nullptr;
    ViewKind m_paneKind = ViewKind::Ebook;
    QString m_frameTitle;
    QString m_homePage;
    QString m_adPage;
    QString m_adLibraryPath;
    bool m_destroyed = false;
};

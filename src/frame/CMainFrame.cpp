#include "CMainFrame.h"

#include "AdComponent.h"
#include "CFolianDoc.h"
#include "CFolianView.h"
#include "CVantleView.h"
#include "CommandId.h"
#include "CommandMenu.h"
#include "CommandMenuItemAccessible.h"
#include "CommandTable.h"
#include "ContentsPanel.h"
#include "LVDocView.h"
#include "MPCStatusBar.h"
#include "MenuStyle.h"
#include "RecentFileText.h"
#include "SettingsKeys.h"
#include "ToolRunner.h"
#include "UserMessage.h"
#include "WindowPlacement.h"
#include "mvImage.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

// Resources in a static library have to be registered by hand.
static void initFrameResources()
{
    Q_INIT_RESOURCE(icons);
}

namespace {

constexpr int kIconSize = 32;

QSettings placementSettings()
{
    // The placement lives in the organisation's settings, beside the program's own profile.
    return QSettings(QString::fromLatin1(SettingsKeys::kOrganization));
}

// `urls` names a file on this machine; the first such one, or an empty string.
QString firstLocalFile(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            return url.toLocalFile();
    }
    return QString();
}

}  // namespace

CMainFrame::CMainFrame(CFolianDoc* document, QWidget* parent)
    : QMainWindow(parent), m_document(document), m_adLibraryPath(AdComponent::defaultLibraryPath())
{
    QSettings profile(SettingsKeys::kOrganization, SettingsKeys::kApplication);
    m_homePage = profile.value(SettingsKeys::kHomePage, QString::fromUtf8(SettingsKeys::kDefaultHomePage)).toString();
    m_adPage = profile.value(SettingsKeys::kAdPage, QString::fromUtf8(SettingsKeys::kDefaultAdPage)).toString();
    initFrameResources();
    setAcceptDrops(true);
    // The document says why an open failed; the window tells the reader.
    if (m_document) {
        connect(m_document, &CFolianDoc::runsTool, &m_toolProgress, &ToolProgress::watch);
        connect(m_document, &CFolianDoc::openFailed, this, [](const QString&, const QString& message) {
            if (!message.isEmpty())
                UserMessage::show(message);
        });
        // An open may have started before the window was made (the command-line book).
        if (ToolRunner* runner = m_document->runningTool())
            m_toolProgress.watch(runner);
    }
}

CMainFrame::~CMainFrame()
{
    DestroyWindow();
    // The panel goes with the window's children, after the frame's own members.
    if (m_contents)
        m_contents->disconnect(this);
}

QString CMainFrame::applicationIconFolder()
{
    // Asked for before any window exists, when the program registers itself.
    initFrameResources();
    return QStringLiteral(":/icons");
}

bool CMainFrame::OnCreate()
{
    m_frameTitle = QStringLiteral("Pagora");
    setWindowTitle(m_frameTitle);
    QIcon appIcon;
    // Read as PNG without guessing: to guess, Qt loads every image plugin and asks each one.
    for (int size : {16, 32, 48, 64, 128}) {
        QImageReader reader(QStringLiteral(":/icons/app-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        appIcon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    setWindowIcon(appIcon);
    createActions();
    createMenus();
    if (!createToolBar() || !createStatusBar())
        return false;
    createContentsPanel();
    restorePlacement();
    updateCommandUI();
    return true;
}

void CMainFrame::createActions()
{
    for (const CommandInfo& info : CommandTable::commands()) {
        if (!info.menuText && !info.icon)
            continue;
        auto* action = new QAction(this);
        action->setData(info.id);
        if (info.menuText)
            action->setText(QString::fromUtf8(info.menuText));
        if (info.icon) {
            action->setIcon(QIcon(QString::fromUtf8(info.icon)));
            // The button's text, which assistive tools read: the command's name without the
            // key hint or the dialog's dots.
            QString name = CommandMenuItemAccessible::commandName(QString::fromUtf8(info.menuText));
            if (name.endsWith(QLatin1String("...")))
                name.chop(3);
            action->setIconText(name);
        }
        if (!info.keys.isEmpty()) {
            action->setShortcuts(info.keys);
            action->setShortcutContext(Qt::WindowShortcut);
        }
        // Tooltips are the toolbar's; without one, Qt would show the menu text there.
        action->setToolTip(info.tooltip ? QString::fromUtf8(info.tooltip) : QString());
        const int id = info.id;
        connect(action, &QAction::triggered, this, [this, id] { routeCommand(id); });
        addAction(action);
        m_actions.insert(id, action);
    }
}

void CMainFrame::createMenus()
{
    auto* menuStyle = new MenuStyle(QApplication::style()->name());
    menuStyle->setParent(menuBar());
    for (const CommandTable::Menu& menu : CommandTable::menus()) {
        auto* popup = new CommandMenu(QString::fromUtf8(menu.title), menuBar());
        menuBar()->addMenu(popup);
        popup->setStyle(menuStyle);
        for (int id : menu.items) {
            if (id == 0) {
                popup->addSeparator();
                continue;
            }
            QAction* action = m_actions.value(id);
            if (id == ID_FILE_MRU_FILE1) {
                m_fileMenu = popup;
                m_recentPlaceholder = action;
            }
            popup->addAction(action);
        }
        connect(popup, &QMenu::aboutToShow, this, &CMainFrame::updateCommandUI);
        connect(popup, &QMenu::hovered, this, [this](QAction* action) { setMessageText(promptFor(action)); });
        connect(popup, &QMenu::aboutToHide, this, &CMainFrame::endPrompt);
    }
}

bool CMainFrame::createToolBar()
{
    m_toolBar = new QToolBar(QStringLiteral("Toolbar"), this);
    m_toolBar->setObjectName(QStringLiteral("toolbar"));
    m_toolBar->setIconSize(QSize(kIconSize, kIconSize));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    for (int id : CommandTable::toolbarSlots()) {
        if (id == 0) {
            m_toolBar->addSeparator();
            continue;
        }
        QAction* action = m_actions.value(id);
        m_toolBar->addAction(action);
        if (QWidget* button = m_toolBar->widgetForAction(action))
            button->installEventFilter(this);
    }
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    return true;
}

bool CMainFrame::createStatusBar()
{
    m_statusBar = new MPCStatusBar(this);
    setStatusBar(m_statusBar);
    m_statusBar->SetIndicators({MPCStatusBar::ID_SEPARATOR});
    m_statusBar->SetPaneText(0, CommandTable::idleText(), false);
    m_statusBar->InsertPane(1, ID_HOME_LINK);
    const int index = m_statusBar->CommandToIndex(ID_HOME_LINK);
    m_statusBar->ResizePane(index, 120);
    m_statusBar->SetPaneStyle(index, m_statusBar->GetPaneStyle(index) | MPCStatusBar::SBPS_NOBORDERS);

    m_homeLink = new QLabel(m_statusBar);
    m_homeLink->setObjectName(QStringLiteral("homeLink"));
    m_homeLink->setTextFormat(Qt::RichText);
    m_homeLink->setText(
        QStringLiteral("<a href=\"%1\">%2</a>").arg(m_homePage.toHtmlEscaped(), m_homePage.toHtmlEscaped()));
    // Tab reaches the link; Enter or Space follows it as a click does (see eventFilter: Qt's
    // label would first want a second Tab to pick the link inside it).
    m_homeLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // A click opens the page but leaves the keyboard with the book.
    m_homeLink->setFocusPolicy(Qt::TabFocus);
    m_homeLink->setOpenExternalLinks(false);
    m_homeLink->setCursor(Qt::PointingHandCursor);
    m_homeLink->adjustSize();
    m_homeLink->installEventFilter(this);
    connect(m_homeLink, &QLabel::linkActivated, this, &CMainFrame::followHomeLink);
    m_statusBar->ResizePane(index, m_homeLink->width() + 4);
    m_statusBar->AttachControl(m_homeLink, ID_HOME_LINK, false);
    return true;
}

void CMainFrame::createContentsPanel()
{
    m_contents = new ContentsPanel(this);
    addDockWidget(Qt::LeftDockWidgetArea, m_contents);
    m_contents->restoreShown(this);
    if (QAction* action = m_actions.value(ID_CONTENTS)) {
        action->setCheckable(true);
        action->setChecked(!m_contents->isHidden());
    }
    connect(m_contents, &QDockWidget::visibilityChanged, this, [this](bool) {
        if (QAction* action = m_actions.value(ID_CONTENTS))
            action->setChecked(!m_contents->isHidden());
        markCurrentContents();
    });
    connect(m_contents, &ContentsPanel::entryChosen, this, &CMainFrame::goContentsEntry);
}

void CMainFrame::OnContents()
{
    if (!m_contents)
        return;
    const bool show = m_contents->isHidden();
    m_contents->setVisible(show);
    if (show) {
        markCurrentContents();
        m_contents->setFocus();
    } else if (m_paneView) {
        m_paneView->setFocus();
    }
}

void CMainFrame::fillContents()
{
    if (!m_contents)
        return;
    QVector<ContentsPanel::Entry> entries;
    if (auto* comic = qobject_cast<CVantleView*>(m_paneView.data())) {
        for (const QString& page : comic->pages())
            entries.append({QFileInfo(page).fileName(), 0});
    } else if (LVDocView* view = m_document ? m_document->docView() : nullptr; view && view->isDocumentOpened()) {
        for (const ContentsEntry& entry : view->contents())
            entries.append({entry.title, entry.depth});
    }
    m_contents->setEntries(entries);
    markCurrentContents();
}

void CMainFrame::markCurrentContents()
{
    // Placing the entries costs a little: only while the panel shows.
    if (!m_contents || m_contents->isHidden() || m_contents->entryCount() == 0)
        return;
    if (auto* comic = qobject_cast<CVantleView*>(m_paneView.data())) {
        m_contents->setCurrent(comic->isReady() ? comic->image()->currentPage() : -1);
        return;
    }
    LVDocView* view = m_document ? m_document->docView() : nullptr;
    m_contents->setCurrent(view && view->isDocumentOpened() ? view->currentContentsEntry() : -1);
}

void CMainFrame::goContentsEntry(int index)
{
    if (auto* comic = qobject_cast<CVantleView*>(m_paneView.data()))
        comic->OnGoToPage(index);
    else if (auto* ebook = qobject_cast<CFolianView*>(m_paneView.data()))
        ebook->OnGoContentsEntry(index);
    // The book takes the keyboard, so that its keys (Backspace to come back) work at once.
    if (m_paneView)
        m_paneView->setFocus();
    markCurrentContents();
}

void CMainFrame::followHomeLink()
{
    QDesktopServices::openUrl(QUrl(m_homePage));
    routeCommand(ID_HOME_LINK);
}

// --- placement -------------------------------------------------------------------------------

void CMainFrame::restorePlacement()
{
    const QVariant value = placementSettings().value(SettingsKeys::kWindowPlacement);
    WindowPlacement placement;
    if (value.typeId() == QMetaType::QByteArray && WindowPlacement::fromBytes(value.toByteArray(), placement))
        placement.apply(*this);
}

void CMainFrame::DestroyWindow()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    placementSettings().setValue(SettingsKeys::kWindowPlacement, WindowPlacement::of(*this).toBytes());
    if (m_contents)
        m_contents->saveShown();
}

// --- title, status text ----------------------------------------------------------------------

void CMainFrame::OnUpdateFrameTitle(bool addToTitle)
{
    const QString path = m_document ? m_document->GetPathName() : QString();
    QString documentPart = addToTitle && m_document ? m_document->GetTitle() : QString();
    // "[*]" in a file name is text, not Qt's place for the modified mark; doubled, Qt shows it
    // as it is.
    documentPart.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    setWindowTitle(path.isEmpty() ? m_frameTitle : documentPart + QStringLiteral(" - ") + m_frameTitle);
}

void CMainFrame::setMessageText(const QString& text)
{
    if (m_statusBar)
        m_statusBar->SetPaneText(0, text, true);
}

void CMainFrame::endPrompt()
{
    setMessageText(CommandTable::idleText());
    // The prompt wrote over the view's own line (the page counter); the view writes it again.
    // Without a book or a page the pane keeps the idle text.
    if (auto* ebook = qobject_cast<CFolianView*>(m_paneView.data()))
        ebook->UpdateStatusText();
    else if (auto* comic = qobject_cast<CVantleView*>(m_paneView.data()))
        comic->UpdateStatusText();
}

QString CMainFrame::promptFor(QAction* action) const
{
    if (!action)
        return CommandTable::idleText();
    const int id = action->data().toInt();
    if (id >= ID_FILE_MRU_FILE1 && id <= ID_FILE_MRU_FILE4)
        return CommandTable::recentFilePrompt();
    const CommandInfo* info = CommandTable::find(id);
    return info && info->prompt ? QString::fromUtf8(info->prompt) : QString();
}

bool CMainFrame::event(QEvent* event)
{
    // Prompts are written by the menus' and buttons' own hover handling below; Qt's status tips
    // would write over the status bar's message pane.
    if (event->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(event);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_homeLink && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            followHomeLink();
            return true;
        }
    }
    if (auto* button = qobject_cast<QToolButton*>(watched)) {
        if (event->type() == QEvent::Enter)
            setMessageText(promptFor(button->defaultAction()));
        else if (event->type() == QEvent::Leave)
            endPrompt();
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- command route ---------------------------------------------------------------------------

bool CMainFrame::handlesCommand(int id) const
{
    return id == ID_FULL_SCREEN || id == ID_CONTENTS;
}

void CMainFrame::onCommand(int id)
{
    if (id == ID_FULL_SCREEN)
        OnFullScreen();
    else if (id == ID_CONTENTS)
        OnContents();
}

void CMainFrame::OnFullScreen()
{
    const bool full = !(windowState() & Qt::WindowFullScreen);
    // The page takes the whole screen; the shortcuts stay, since the actions belong to the frame.
    menuBar()->setVisible(!full);
    if (m_toolBar)
        m_toolBar->setVisible(!full);
    if (m_statusBar)
        m_statusBar->setVisible(!full);
    // A maximized window is maximized again when it leaves full screen.
    setWindowState(windowState() ^ Qt::WindowFullScreen);
}

void CMainFrame::keyPressEvent(QKeyEvent* event)
{
    // The views leave Escape alone; in full screen it leaves full screen, as elsewhere.
    if (event->key() == Qt::Key_Escape && (windowState() & Qt::WindowFullScreen)) {
        OnFullScreen();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void CMainFrame::routeCommand(int id)
{
    // Enabled states may be stale (a shortcut fires without a menu being shown): ask again.
    CommandTarget* route[] = {m_paneTarget, m_document, this, m_appTarget};
    for (CommandTarget* target : route) {
        if (target && target->handlesCommand(id)) {
            target->onCommand(id);
            return;
        }
    }
}

bool CMainFrame::isCommandEnabled(int id) const
{
    const CommandTarget* route[] = {m_paneTarget, m_document, this, m_appTarget};
    for (const CommandTarget* target : route) {
        if (target && target->handlesCommand(id))
            return true;
    }
    return false;
}

void CMainFrame::updateCommandUI()
{
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
        it.value()->setEnabled(it.key() != ID_FILE_MRU_FILE1 && isCommandEnabled(it.key()));
    for (QAction* action : m_recentActions)
        action->setEnabled(isCommandEnabled(action->data().toInt()));
}

void CMainFrame::setRecentFiles(const QStringList& paths)
{
    qDeleteAll(m_recentActions);
    m_recentActions.clear();
    if (!m_fileMenu || !m_recentPlaceholder)
        return;
    for (int i = 0; i < paths.size(); ++i) {
        const int id = ID_FILE_MRU_FILE1 + i;
        auto* action = new QAction(RecentFileText::of(i, paths[i]), this);
        action->setData(id);
        connect(action, &QAction::triggered, this, [this, id] { routeCommand(id); });
        m_fileMenu->insertAction(m_recentPlaceholder, action);
        m_recentActions.append(action);
    }
    // The disabled "Recent File" item stands in for an empty list.
    m_recentPlaceholder->setVisible(paths.isEmpty());
    updateCommandUI();
}

// --- the pane --------------------------------------------------------------------------------

bool CMainFrame::hasPaneView(ViewKind kind) const
{
    return m_paneView && m_paneKind == kind;
}

bool CMainFrame::createPaneView(ViewKind kind)
{
    if (kind == ViewKind::Comic) {
        auto* view = new CVantleView(m_document, this);
        connect(view, &CVantleView::statusTextChanged, this, &CMainFrame::setMessageText);
        connect(view, &CVantleView::statusTextChanged, this, &CMainFrame::markCurrentContents);
        setPaneView(view, view);
        return true;
    }
    auto* view = new CFolianView(m_document, this);
    connect(view, &CFolianView::statusTextChanged, this, &CMainFrame::setMessageText);
    connect(view, &CFolianView::statusTextChanged, this, &CMainFrame::markCurrentContents);
    setPaneView(view, view);
    return true;
}

void CMainFrame::setPaneView(QWidget* view, CommandTarget* target)
{
    QWidget* old = takeCentralWidget();
    setCentralWidget(view);
    m_paneView = view;
    m_paneTarget = target;
    // Whatever put the view here, the document must learn that the ebook view is gone when it is.
    m_paneKind = qobject_cast<CFolianView*>(view) ? ViewKind::Ebook : ViewKind::Comic;
    view->show();
    view->setFocus();
    // The old view goes now: a comic view takes its work folders with it, and they must be gone
    // before the next archive is unpacked.
    delete old;
    updateCommandUI();
}

void CMainFrame::paneInitialUpdate()
{
    if (auto* ebook = qobject_cast<CFolianView*>(m_paneView.data()))
        ebook->OnInitialUpdate();
    else if (auto* comic = qobject_cast<CVantleView*>(m_paneView.data()))
        comic->OnInitialUpdate();
    fillContents();
}

// --- closing and dropping --------------------------------------------------------------------

bool CMainFrame::OnClose()
{
    const AdComponent component(m_adLibraryPath);
    if (component.show(static_cast<unsigned long long>(winId()), QStringLiteral("Pagora"), m_adPage) ==
        AdComponent::kKeepOpen)
        return false;
    emit closing();
    DestroyWindow();
    return true;
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (OnClose())
        event->accept();
    else
        event->ignore();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    // Only what can be opened is taken: a web address alone is refused at once, so the pointer
    // says so instead of accepting a drop that does nothing.
    if (!firstLocalFile(event->mimeData()->urls()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CMainFrame::dragMoveEvent(QDragMoveEvent* event)
{
    if (!firstLocalFile(event->mimeData()->urls()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    const QString path = firstLocalFile(event->mimeData()->urls());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit fileDropped(path);
}

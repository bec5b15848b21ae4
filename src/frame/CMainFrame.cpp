#include "CMainFrame.h"

#include "AdComponent.h"
#include "CFolianDoc.h"
#include "CFolianView.h"
#include "CommandId.h"
#include "CommandTable.h"
#include "MPCStatusBar.h"
#include "SettingsKeys.h"
#include "WindowPlacement.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QProxyStyle>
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
constexpr int kRecentNameWidth = 60;

// Menus highlight disabled items as well, so that the status bar can say what such an item
// would do; Qt's own styles would skip them.
class MenuStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_Menu_AllowActiveAndDisabled)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QSettings placementSettings()
{
    // The placement lives in the organisation's settings, beside the program's own profile.
    return QSettings(QString::fromLatin1(SettingsKeys::kOrganization));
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
}

CMainFrame::~CMainFrame()
{
    DestroyWindow();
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
    for (int size : {16, 32, 48, 64, 128})
        appIcon.addFile(QStringLiteral(":/icons/app-%1.png").arg(size), QSize(size, size));
    setWindowIcon(appIcon);
    createActions();
    createMenus();
    if (!createToolBar() || !createStatusBar())
        return false;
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
        if (info.icon)
            action->setIcon(QIcon(QString::fromUtf8(info.icon)));
        if (!info.keys.isEmpty()) {
            action->setShortcut(info.keys);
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
        QMenu* popup = menuBar()->addMenu(QString::fromUtf8(menu.title));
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
        connect(popup, &QMenu::aboutToHide, this, [this] { setMessageText(CommandTable::idleText()); });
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
    m_homeLink->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(m_homePage.toHtmlEscaped(), m_homePage.toHtmlEscaped()));
    m_homeLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_homeLink->setOpenExternalLinks(false);
    m_homeLink->setCursor(Qt::PointingHandCursor);
    m_homeLink->adjustSize();
    connect(m_homeLink, &QLabel::linkActivated, this, [this](const QString& link) {
        QDesktopServices::openUrl(QUrl(link));
        routeCommand(ID_HOME_LINK);
    });
    m_statusBar->ResizePane(index, m_homeLink->width() + 4);
    m_statusBar->AttachControl(m_homeLink, ID_HOME_LINK, false);
    return true;
}

// --- placement -------------------------------------------------------------------------------

void CMainFrame::restorePlacement()
{
    QSettings settings = placementSettings();
    const QVariant value = settings.value(SettingsKeys::kWindowPlacement);
    if (value.typeId() != QMetaType::QByteArray)
        return;
    WindowPlacement placement;
    if (!WindowPlacement::fromBytes(value.toByteArray(), placement))
        return;
    QRect rect = placement.normalPosition;
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    // A placement saved on a screen that is gone would leave the window where nobody can see it.
    bool visible = false;
    for (const QScreen* screen : QGuiApplication::screens())
        visible = visible || screen->availableGeometry().intersects(rect);
    if (!visible) {
        if (const QScreen* primary = QGuiApplication::primaryScreen()) {
            const QRect area = primary->availableGeometry();
            rect.setSize(rect.size().boundedTo(area.size()));
            rect.moveTopLeft(area.topLeft());
        }
    }
    setGeometry(rect);
    if (placement.showCmd == WindowPlacement::Maximized) {
        // Maximized after the restored rectangle is in place, so un-maximizing returns to it.
        QTimer::singleShot(0, this, [this] { setWindowState(windowState() | Qt::WindowMaximized); });
    }
}

void CMainFrame::DestroyWindow()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    WindowPlacement placement;
    if (isMinimized())
        placement.showCmd = WindowPlacement::Minimized;
    else if (isMaximized())
        placement.showCmd = WindowPlacement::Maximized;
    const QRect normal = normalGeometry();
    placement.normalPosition = normal.isValid() && !normal.isEmpty() ? normal : geometry();
    QSettings settings = placementSettings();
    settings.setValue(SettingsKeys::kWindowPlacement, placement.toBytes());
}

// --- title, status text ----------------------------------------------------------------------

void CMainFrame::OnUpdateFrameTitle(bool addToTitle)
{
    const QString path = m_document ? m_document->GetPathName() : QString();
    const QString documentPart = addToTitle && m_document ? m_document->GetTitle() : QString();
    setWindowTitle(path.isEmpty() ? m_frameTitle : documentPart + QStringLiteral(" - ") + m_frameTitle);
}

void CMainFrame::setMessageText(const QString& text)
{
    if (m_statusBar)
        m_statusBar->SetPaneText(0, text, true);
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
    if (auto* button = qobject_cast<QToolButton*>(watched)) {
        if (event->type() == QEvent::Enter)
            setMessageText(promptFor(button->defaultAction()));
        else if (event->type() == QEvent::Leave)
            setMessageText(CommandTable::idleText());
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- command route ---------------------------------------------------------------------------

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
        QString shown = QDir::toNativeSeparators(paths[i]);
        if (shown.size() > kRecentNameWidth)
            shown = QStringLiteral("...") + shown.right(kRecentNameWidth - 3);
        shown.replace(u'&', QStringLiteral("&&"));
        auto* action = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(shown), this);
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
    if (kind != ViewKind::Ebook)
        return false;
    auto* view = new CFolianView(m_document, this);
    connect(view, &CFolianView::statusTextChanged, this, &CMainFrame::setMessageText);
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
    if (old)
        old->deleteLater();
    updateCommandUI();
}

void CMainFrame::paneInitialUpdate()
{
    if (auto* ebook = qobject_cast<CFolianView*>(m_paneView.data()))
        ebook->OnInitialUpdate();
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
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            emit fileDropped(url.toLocalFile());
            return;
        }
    }
}

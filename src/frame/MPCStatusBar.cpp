/*
 * Draws a row of text panes and places attached child widgets over them. The panes live in
 * m_panes, and GetItemRect() works out a pane's rectangle from their widths and styles each time,
 * for painting and control placement alike. Controls are tied to a pane's identifier, not its
 * index, so they find their pane again after an insertion. Painting does not move the controls;
 * LayOutControls() does, after the bar or its pane widths change. SetIndicators() comes first,
 * since AttachControl() refuses an identifier without a pane.
 */
#include "MPCStatusBar.h"

#include "CommandTable.h"
#include "MPCStatusBarAccessible.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>

namespace {
constexpr int kBorderX = 0;
constexpr int kBorderY = 2;
constexpr int kSpacing = 2;
constexpr int kTextPadding = 4;
}  // namespace

MPCStatusBar::MPCStatusBar(QWidget* parent) : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    // The panes are painted here, not made of widgets: assistive tools learn of them through
    // an interface of our own.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&MPCStatusBarAccessible::factory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}

MPCStatusBar::~MPCStatusBar()
{
    // Controls attached without ownsControl are left alone here.
    for (auto& info : m_paneControls) {
        if (info->ownsControl && info->hostedWnd)
            delete info->hostedWnd.data();
    }
    m_paneControls.clear();
}

QString MPCStatusBar::stringResource(quint32 id) const
{
    const CommandInfo* info = CommandTable::find(int(id));
    return info && info->prompt ? QString::fromUtf8(info->prompt) : QString();
}

bool MPCStatusBar::SetIndicators(const QVector<quint32>& ids)
{
    // Only the panes are reset. Attached controls stay and are placed again by identifier below.
    m_panes.clear();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->geometry().width() : 1024;
    for (int i = 0; i < ids.size(); ++i) {
        MPCStatusBarPane pane;
        pane.paneId = ids[i];
        if (ids[i] == ID_SEPARATOR) {
            // A screen 1920 pixels wide gives 480. While a pane stretches, as pane 0 does here,
            // its stored width plays no part in its rectangle.
            pane.paneWidth = screenWidth / 4;
            pane.paneStyle = i == 0 ? (SBPS_STRETCH | SBPS_NOBORDERS) : SBPS_NORMAL;
        } else {
            pane.paneText = stringResource(ids[i]);
            pane.paneWidth = pane.paneText.isEmpty() ? 0 : fontMetrics().horizontalAdvance(pane.paneText);
        }
        m_panes.push_back(pane);
    }
    LayOutControls();
    update();
    return true;
}

int MPCStatusBar::CommandToIndex(quint32 id) const
{
    for (int i = 0; i < GetCount(); ++i) {
        if (m_panes[i].paneId == id)
            return i;
    }
    return -1;
}

quint32 MPCStatusBar::GetItemID(int index) const
{
    return index >= 0 && index < GetCount() ? m_panes[index].paneId : 0;
}

void MPCStatusBar::GetPaneInfo(int index, quint32& id, quint32& style, int& width) const
{
    if (index < 0 || index >= GetCount())
        return;
    id = m_panes[index].paneId;
    style = m_panes[index].paneStyle;
    width = m_panes[index].paneWidth;
}

void MPCStatusBar::SetPaneInfo(int index, quint32 id, quint32 style, int width)
{
    if (index < 0 || index >= GetCount())
        return;
    m_panes[index].paneId = id;
    m_panes[index].paneStyle = style;
    m_panes[index].paneWidth = width;
    LayOutControls();
    update();
}

quint32 MPCStatusBar::GetPaneStyle(int index) const
{
    return index >= 0 && index < GetCount() ? m_panes[index].paneStyle : 0;
}

void MPCStatusBar::SetPaneStyle(int index, quint32 style)
{
    if (index < 0 || index >= GetCount())
        return;
    m_panes[index].paneStyle = style;
    update();
}

QString MPCStatusBar::GetPaneText(int index) const
{
    return index >= 0 && index < GetCount() ? m_panes[index].paneText : QString();
}

bool MPCStatusBar::SetPaneText(int index, const QString& text, bool updateNow)
{
    if (index < 0 || index >= GetCount())
        return false;
    // Unchanged text counts as success but causes no painting and no accessibility events.
    if (m_panes[index].paneText == text)
        return true;
    // Stored before the events go out, so a screen reader that asks back gets the new text.
    m_panes[index].paneText = text;
    if (updateNow)
        repaint(GetItemRect(index));
    else
        update(GetItemRect(index));
    // Screen readers follow the pane (its accessible name and value) through these events.
    QAccessibleEvent nameChanged(this, QAccessible::NameChanged);
    nameChanged.setChild(index);
    QAccessible::updateAccessibility(&nameChanged);
    QAccessibleValueChangeEvent valueChanged(this, text);
    valueChanged.setChild(index);
    QAccessible::updateAccessibility(&valueChanged);
    return true;
}

void MPCStatusBar::GetBorders(int& horizontal, int& vertical, int& spacing) const
{
    horizontal = kBorderX;
    vertical = kBorderY;
    spacing = kSpacing;
}

QRect MPCStatusBar::GetItemRect(int index) const
{
    if (index < 0 || index >= GetCount())
        return {};
    // Fixed panes keep their width; stretching panes share what is left, but never shrink
    // below their own width.
    int fixed = 0;
    int stretchers = 0;
    for (const MPCStatusBarPane& pane : m_panes) {
        if (pane.paneStyle & SBPS_STRETCH)
            ++stretchers;
        else
            fixed += pane.paneWidth + 2 * kTextPadding;
    }
    // A bar 800 wide with a stretching pane and fixed ones of 100 and 50 has fixed = 108 + 58 =
    // 166 and available = 800 - 4 - 166 = 630. The panes start at 0, 632 and 742, and the last
    // ends at 800. With no room left the result is negative, and stretching panes get width 0.
    const int available = width() - 2 * kBorderX - kSpacing * (GetCount() - 1) - fixed;
    int x = kBorderX;
    for (int i = 0; i < GetCount(); ++i) {
        const MPCStatusBarPane& pane = m_panes[i];
        int w = pane.paneWidth + 2 * kTextPadding;
        if (pane.paneStyle & SBPS_STRETCH)
            w = std::max(available / std::max(stretchers, 1), 0);
        if (i == index)
            return QRect(x, kBorderY, w, height() - 2 * kBorderY);
        x += w + kSpacing;
    }
    return {};
}

bool MPCStatusBar::InsertPane(int position, quint32 paneId)
{
    // SetIndicators() below rebuilds m_panes from identifiers alone, so the full settings are
    // copied first.
    std::vector<MPCStatusBarPane> records;
    for (int i = 0; i < GetCount(); ++i)
        records.push_back(m_panes[i]);
    // The loop that restores the settings tells the new pane by its identifier, so that identifier
    // must not be present already.
    for (const MPCStatusBarPane& record : records) {
        if (record.paneId == paneId)
            return false;
    }
    const MPCStatusBarPane added(paneId, 0, SBPS_NORMAL, QString());
    // A position past the end takes the place of the last pane, as the bar always did.
    if (position > int(records.size()))
        position = int(records.size()) - 1;
    // In a bar of three panes, position 3 appends, while 5 becomes 2 and pushes the last pane to
    // index 3.
    if (!records.empty())
        records.insert(records.begin() + std::clamp(position, 0, int(records.size())), added);
    else
        records.push_back(added);

    QVector<quint32> ids;
    for (const MPCStatusBarPane& record : records)
        ids.append(record.paneId);
    // Keeps the half-restored panes off the screen.
    setUpdatesEnabled(false);
    SetIndicators(ids);
    for (int i = 0; i < int(records.size()); ++i) {
        if (records[i].paneId != paneId) {
            m_panes[i].paneId = records[i].paneId;
            m_panes[i].paneStyle = records[i].paneStyle;
            m_panes[i].paneWidth = records[i].paneWidth;
        } else {
            // The new pane starts 50 wide and without text; ResizePane() can give it another
            // width.
            m_panes[i].paneWidth = 50;
        }
        m_panes[i].paneText = records[i].paneText;
    }
    setUpdatesEnabled(true);
    LayOutControls();
    update();
    return true;
}

bool MPCStatusBar::AttachControl(QWidget* control, quint32 paneId, bool ownsControl)
{
    // One control per pane identifier. On either refusal nothing is stored, so the control stays
    // the caller's, even with ownsControl set.
    for (const auto& info : m_paneControls) {
        if (info->paneId == paneId)
            return false;
    }
    if (CommandToIndex(paneId) < 0)
        return false;
    auto info = std::make_unique<MPCStatusBarPaneControlInfo>();
    info->hostedWnd = control;
    info->paneId = paneId;
    info->ownsControl = ownsControl;
    m_paneControls.push_back(std::move(info));
    LayOutControls();
    update();
    return true;
}

void MPCStatusBar::LayOutControls()
{
    int h = 0;
    int v = 0;
    int s = 0;
    GetBorders(h, v, s);
    for (const auto& info : m_paneControls) {
        if (!info->hostedWnd)
            continue;
        // The rectangle is in the bar's coordinates, so the control has to be a child of the bar.
        // With h = 0, v = 2 and s = 2, a pane at x 742, y 2 and 58 wide puts its control at x 744,
        // y 0, 54 wide.
        QRect rect = GetItemRect(CommandToIndex(info->paneId));
        // Inset by the border and the spacing on both sides, and raised by the vertical border.
        rect.setLeft(rect.left() + h + s);
        rect.setRight(rect.right() - (h + s));
        rect.translate(0, -v);
        info->hostedWnd->setGeometry(rect);
    }
}

void MPCStatusBar::ResizePane(int index, int width)
{
    // For an index out of range GetPaneInfo() leaves these zeros, and SetPaneInfo() rejects the
    // same index, so they are not stored.
    quint32 id = 0;
    quint32 style = 0;
    int oldWidth = 0;
    GetPaneInfo(index, id, style, oldWidth);
    SetPaneInfo(index, id, style, width);
}

void MPCStatusBar::resizeEvent(QResizeEvent* event)
{
    QStatusBar::resizeEvent(event);
    OnSize();
}

void MPCStatusBar::OnSize()
{
    LayOutControls();
}

QSize MPCStatusBar::sizeHint() const
{
    return QSize(QStatusBar::sizeHint().width(), fontMetrics().height() + 4 * kBorderY + 6);
}

QSize MPCStatusBar::minimumSizeHint() const
{
    // Width 0 lets the window become narrower than the panes.
    return QSize(0, sizeHint().height());
}

void MPCStatusBar::paintEvent(QPaintEvent*)
{
    // The base class is not called, so a message set with showMessage() is not drawn.
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    for (int i = 0; i < GetCount(); ++i) {
        const QRect item = GetItemRect(i);
        if (!(m_panes[i].paneStyle & SBPS_NOBORDERS)) {
            painter.setPen(palette().color(QPalette::Mid));
            // An outline drawn with a one-pixel pen reaches one pixel past the rectangle's width
            // and height, hence the -1.
            painter.drawRect(item.adjusted(0, 0, -1, -1));
        }
        if (!m_panes[i].paneText.isEmpty()) {
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(item.adjusted(kTextPadding, 0, -kTextPadding, 0), Qt::AlignVCenter | Qt::AlignLeft,
                             m_panes[i].paneText);
        }
    }
}

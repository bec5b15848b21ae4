#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QtEndian>

#include <algorithm>

namespace {

void put(QByteArray& bytes, int offset, qint32 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

qint32 get(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<qint32>(bytes.constData() + offset);
}

// The screen whose available area holds most of `rect`; none when no screen holds any of it.
const QScreen* screenHolding(const QRect& rect)
{
    const QScreen* best = nullptr;
    qint64 bestArea = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->availableGeometry().intersected(rect);
        const qint64 area = qint64(common.width()) * common.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    return best;
}

}  // namespace

QByteArray WindowPlacement::toBytes() const
{
    QByteArray bytes(kSize, '\0');
    put(bytes, 0, kSize);
    put(bytes, 4, flags);
    put(bytes, 8, showCmd);
    put(bytes, 12, minPosition.x());
    put(bytes, 16, minPosition.y());
    put(bytes, 20, maxPosition.x());
    put(bytes, 24, maxPosition.y());
    // The rectangle is stored as left, top, right, bottom with right and bottom exclusive.
    put(bytes, 28, normalPosition.left());
    put(bytes, 32, normalPosition.top());
    put(bytes, 36, normalPosition.left() + normalPosition.width());
    put(bytes, 40, normalPosition.top() + normalPosition.height());
    return bytes;
}

bool WindowPlacement::fromBytes(const QByteArray& bytes, WindowPlacement& out)
{
    if (bytes.size() != kSize)
        return false;
    out.flags = get(bytes, 4);
    out.showCmd = get(bytes, 8);
    out.minPosition = QPoint(get(bytes, 12), get(bytes, 16));
    out.maxPosition = QPoint(get(bytes, 20), get(bytes, 24));
    const qint32 left = get(bytes, 28);
    const qint32 top = get(bytes, 32);
    out.normalPosition = QRect(left, top, get(bytes, 36) - left, get(bytes, 40) - top);
    return true;
}

WindowPlacement WindowPlacement::of(const QWidget& window)
{
    WindowPlacement placement;
    if (window.isMinimized())
        placement.showCmd = Minimized;
    else if (window.isMaximized())
        placement.showCmd = Maximized;
    const QRect normal = window.normalGeometry();
    placement.normalPosition = normal.isValid() && !normal.isEmpty() ? normal : window.geometry();
    return placement;
}

bool WindowPlacement::apply(QWidget& window) const
{
    QRect rect = normalPosition;
    if (rect.width() <= 0 || rect.height() <= 0)
        return false;
    // The placement may come from a larger screen, another arrangement of screens or one that
    // is gone: the window goes wholly onto the screen that holds most of it (the primary screen
    // when none does), shrunk to fit, so that its every edge can be reached.
    const QScreen* screen = screenHolding(rect);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        rect.setSize(rect.size().boundedTo(area.size()));
        rect.moveLeft(std::clamp(rect.left(), area.left(), area.left() + area.width() - rect.width()));
        rect.moveTop(std::clamp(rect.top(), area.top(), area.top() + area.height() - rect.height()));
    }
    window.setGeometry(rect);
    if (showCmd == Maximized) {
        // Maximized after the restored rectangle is in place, so un-maximizing returns to it.
        QTimer::singleShot(0, &window,
                           [&window] { window.setWindowState(window.windowState() | Qt::WindowMaximized); });
    }
    return true;
}

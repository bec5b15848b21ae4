#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>

class QWidget;

// The saved window placement: a 44-byte little-endian record (length, flags, showCmd,
// ptMinPosition, ptMaxPosition, rcNormalPosition), the layout earlier versions stored.
class WindowPlacement {
public:
    static constexpr int kSize = 44;
    enum ShowCmd : qint32 { Normal = 1, Minimized = 2, Maximized = 3 };

    qint32 flags = 0;
    qint32 showCmd = Normal;
    QPoint minPosition{-1, -1};
    QPoint maxPosition{-1, -1};
    QRect normalPosition;  // the restored window's rectangle

    QByteArray toBytes() const;
    // False, leaving `out` alone, unless `bytes` is exactly one record.
    static bool fromBytes(const QByteArray& bytes, WindowPlacement& out);

    // The placement `window` has now.
    static WindowPlacement of(const QWidget& window);
    // Puts `window` where the placement says, wholly on a screen there is; false, leaving the
    // window alone, when the placement holds no rectangle.
    bool apply(QWidget& window) const;
};

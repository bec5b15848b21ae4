#include "WindowPlacement.h"

#include <QtEndian>

namespace {

void put(QByteArray& bytes, int offset, qint32 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

qint32 get(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<qint32>(bytes.constData() + offset);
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

/*
 * Shortens the path first, then escapes it character by character behind the numbered prefix.
 */
#include "RecentFileText.h"

#include <QDir>

QString RecentFileText::of(int index, const QString& path)
{
    QString name = QDir::toNativeSeparators(path);
    // The limit counts characters before escaping: a path of 75 becomes "..." and its last 57, and
    // doubled ampersands may lengthen that.
    if (name.size() > kNameWidth)
        name = QStringLiteral("...") + name.right(kNameWidth - 3);
    QString shown = QStringLiteral("&%1 ").arg(index + 1);
    shown.reserve(shown.size() + name.size());
    for (const QChar c : name) {
        if (c.unicode() < 0x20)
            shown += QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7f)
            shown += QChar(0x2421);
        else if (c == u'&')
            shown += QStringLiteral("&&");
        else
            shown += c;
    }
    return shown;
}

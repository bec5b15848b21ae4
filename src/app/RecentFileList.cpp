#include "RecentFileList.h"

#include "SettingsKeys.h"

#include <QSettings>

void RecentFileList::ReadList(QSettings& settings)
{
    m_entries.clear();
    settings.beginGroup(QString::fromLatin1(SettingsKeys::kRecentFileGroup));
    for (int i = 1; i <= m_size; ++i) {
        const QString path = settings.value(QString::fromLatin1(SettingsKeys::kRecentFileEntry).arg(i)).toString();
        if (!path.isEmpty())
            m_entries.append(path);
    }
    settings.endGroup();
}

void RecentFileList::WriteList(QSettings& settings) const
{
    settings.beginGroup(QString::fromLatin1(SettingsKeys::kRecentFileGroup));
    for (int i = 1; i <= m_size; ++i) {
        const QString key = QString::fromLatin1(SettingsKeys::kRecentFileEntry).arg(i);
        if (i <= m_entries.size())
            settings.setValue(key, m_entries[i - 1]);
        else
            settings.remove(key);
    }
    settings.endGroup();
}

void RecentFileList::Add(const QString& path)
{
    m_entries.removeAll(path);
    m_entries.prepend(path);
    while (m_entries.size() > m_size)
        m_entries.removeLast();
}

void RecentFileList::Remove(int index)
{
    if (index >= 0 && index < m_entries.size())
        m_entries.removeAt(index);
}

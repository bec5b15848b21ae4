/*
 * Holds recent names in memory; changes reach the settings only through WriteList. An index means
 * the same entry in Remove, localName and entries.
 */
#include "RecentFileList.h"

#include "FileNameAliases.h"
#include "SettingsKeys.h"

#include <QFile>
#include <QSettings>

void RecentFileList::ReadList(QSettings& settings)
{
    m_entries.clear();
    settings.beginGroup(QString::fromLatin1(SettingsKeys::kRecentFileGroup));
    for (int i = 1; i <= m_size; ++i) {
        const QVariant value = settings.value(QString::fromLatin1(SettingsKeys::kRecentFileEntry).arg(i));
        const QByteArray name =
            value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QFile::encodeName(value.toString());
        // Blank slots are skipped, so File1 and File3 alone become indexes 0 and 1.
        if (!name.isEmpty())
            m_entries.append(name);
    }
    settings.endGroup();
}

void RecentFileList::WriteList(QSettings& settings) const
{
    settings.beginGroup(QString::fromLatin1(SettingsKeys::kRecentFileGroup));
    for (int i = 1; i <= m_size; ++i) {
        const QString key = QString::fromLatin1(SettingsKeys::kRecentFileEntry).arg(i);
        // Keys past the end are deleted, or a removed entry would return at the next ReadList.
        if (i > m_entries.size())
            settings.remove(key);
        else if (FileNameAliases::isRepresentable(m_entries[i - 1]))
            settings.setValue(key, QFile::decodeName(m_entries[i - 1]));
        else
            settings.setValue(key, m_entries[i - 1]);
    }
    settings.endGroup();
}

void RecentFileList::Add(const QByteArray& localName)
{
    // Matching is byte for byte; removing first keeps a reopened name from appearing twice.
    m_entries.removeAll(localName);
    m_entries.prepend(localName);
    while (m_entries.size() > m_size)
        m_entries.removeLast();
}

void RecentFileList::Remove(int index)
{
    if (index >= 0 && index < m_entries.size())
        m_entries.removeAt(index);
}

QStringList RecentFileList::entries() const
{
    // Decoding can lose bytes, so these are for display; localName gives what reopens.
    QStringList shown;
    for (const QByteArray& name : m_entries)
        shown << QFile::decodeName(name);
    return shown;
}

/*
 * Redirects QSettings and the XDG folders into one temporary folder and can clear one settings
 * group there.
 */
#include "TempSettings.h"

#include "SettingsKeys.h"

#include <QFile>
#include <QSettings>

TempSettings::TempSettings()
{
    // Nothing is redirected without a folder, so isValid() has to be checked first.
    if (!m_dir.isValid())
        return;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/data")));
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        // Only QSettings objects made after this call use the new path.
        QSettings::setPath(format, QSettings::UserScope, m_dir.path());
        QSettings::setPath(format, QSettings::SystemScope, m_dir.path() + QStringLiteral("/system"));
    }
}

void TempSettings::forgetReadingPlaces()
{
    QSettings profile(QString::fromLatin1(SettingsKeys::kOrganization),
                      QString::fromLatin1(SettingsKeys::kApplication));
    profile.remove(QString::fromLatin1(SettingsKeys::kReadingPlaceGroup));
}

/*
 * Adds font files to Qt's application-wide font database; the global manager holds only a folder
 * path, so deleting it unregisters no fonts.
 */
#include "LVFreeTypeFontManager.h"

#include <QFile>
#include <QFontDatabase>

LVFreeTypeFontManager* fontMan = nullptr;

LVFreeTypeFontManager::LVFreeTypeFontManager(const QByteArray& fontFolder) : m_folder(fontFolder) {}

bool LVFreeTypeFontManager::RegisterFont(const QByteArray& fileName)
{
    const QByteArray path = m_folder.isEmpty() ? fileName : m_folder + '/' + fileName;
    return QFontDatabase::addApplicationFont(QFile::decodeName(path)) != -1;
}

bool InitFontManager(const QByteArray& fontFolder)
{
    ShutdownFontManager();
    fontMan = new LVFreeTypeFontManager(fontFolder);
    return true;
}

void ShutdownFontManager()
{
    delete fontMan;
    // Reset to null so that a second shutdown, or the next InitFontManager, deletes nothing twice.
    fontMan = nullptr;
}

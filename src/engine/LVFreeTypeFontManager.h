#pragma once

#include <QByteArray>
#include <QString>

// The engine's font manager: fonts registered here become available to every book's layout.
// One global instance, created at start-up and deleted at exit (InitFontManager / ShutdownFontManager).
class LVFreeTypeFontManager {
public:
    explicit LVFreeTypeFontManager(const QByteArray& fontFolder);

    // Registers the font file `fileName`, resolved against the manager's folder. Returns true
    // when the font was registered.
    bool RegisterFont(const QByteArray& fileName);

    QByteArray folder() const { return m_folder; }

private:
    QByteArray m_folder;
};

// The global manager; null before InitFontManager and after ShutdownFontManager.
extern LVFreeTypeFontManager* fontMan;

// Replaces any existing global font manager by a new one over `fontFolder`.
bool InitFontManager(const QByteArray& fontFolder);
void ShutdownFontManager();

#pragma once

#include <QApplication>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "CommandTarget.h"
#include "FileNameAliases.h"
#include "RecentFileList.h"
#include "WorkFolderList.h"

class CFolianDoc;
class CMainFrame;

// The application: start-up (fonts, settings, the document and its frame, the file named on the
// command line) and shut-down, the open dialog, the recent-file list, and the last stop of the
// command route.
class CFolianApp : public QApplication, public CommandTarget {
    Q_OBJECT
public:
    CFolianApp(int& argc, char** argv);
    ~CFolianApp() override;

    // False ends the program at once.
    bool InitInstance();
    int ExitInstance();

    void OnFileOpen();
    // Starts opening `path` through the document; once it has opened, records it as the open
    // file and in the recent-file list, sets the title and gives the view its initial update.
    // False when the file was refused at once.
    bool OpenDocumentFile(const QString& path);
    // The same for a file named by its bytes on disk, as the command line and the recent-file
    // list give it: a name that is not valid in the locale's encoding opens as well.
    bool openLocalFile(const QByteArray& localName);

    // Registers every "*.ttf" file of `folder` with the engine's font manager, reporting each
    // on `out`. Returns the number registered.
    static int registerFontsInFolder(const QString& folder, FILE* out);

    CFolianDoc* document() const { return m_document.get(); }
    CMainFrame* mainFrame() const { return m_frame.get(); }
    const RecentFileList& recentFiles() const { return m_recentFiles; }

    bool handlesCommand(int id) const override;
    void onCommand(int id) override;

    // Comic work folders created during this run.
    WorkFolderList m_workFolders;

protected:

private:
    void OnOpenRecentFile(int index);
    void onDocumentOpened();
    void onDocumentOpenFailed(const QString& path, const QString& message);
    void removeWorkFolders(bool inBackground);
    void saveRecentFiles();
    void showFrame();
    void registerFileTypesInBackground();

    // The program's arguments as they came, before any decoding.
    QByteArrayList m_localArguments;
    FileNameAliases m_nameAliases;
    std::unique_ptr<CFolianDoc> m_document;
    std::unique_ptr<CMainFrame> m_frame;
    RecentFileList m_recentFiles;
    // The file types are written by a thread of their own once the window shows.
    std::unique_ptr<QThread> m_registration;
    // Why the command-line book was refused before the window existed (empty: nothing to say).
    std::optional<QString> m_earlyFailure;
    // The open under way: its local name, and its place in the recent-file list (-1 if none).
    QByteArray m_openingName;
    int m_openingRecentIndex = -1;
};

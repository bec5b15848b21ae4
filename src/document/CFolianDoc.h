#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "CommandTarget.h"
#include "ViewHost.h"

class WorkFolderList;

class LVDocView;

// The program's one document. It owns the engine view of the open book and decides, by the
// file's extension, which view shows a file and how it is loaded. The frame that shows it is
// reached through ViewHost, so the document knows nothing of the windows above it.
class CFolianDoc : public QObject, public CommandTarget {
    Q_OBJECT
public:
    explicit CFolianDoc(QObject* parent = nullptr);
    ~CFolianDoc() override;

    void setViewHost(ViewHost* host) { m_viewHost = host; }
    // The run's comic work folders, owned by the application; unpacking appends to it.
    void setWorkFolders(WorkFolderList* folders) { m_workFolders = folders; }
    WorkFolderList* workFolders() const { return m_workFolders; }
    // The folder the open comic archive was unpacked into; empty for a book or when the archiver
    // could not be started.
    QString comicWorkFolder() const { return m_comicWorkFolder; }
    // For tests and benchmarks that unpack an archive themselves.
    void setComicWorkFolder(const QString& folder) { m_comicWorkFolder = folder; }

    // Opens `path`; true when the document now shows it. On any failure the book that was open
    // stays open, where it was, and the user has been told why.
    bool OnOpenDocument(const QString& path);
    bool SwitchFrameView(ViewHost::ViewKind kind);
    static QString GetFileNamePart(const QString& path);

    // The path and title the program records after a successful open.
    void SetPathName(const QString& path);
    QString GetPathName() const { return m_pathName; }
    QString GetTitle() const { return m_title; }

    LVDocView* docView() const { return m_pDocView.get(); }

    bool handlesCommand(int) const override { return false; }
    void onCommand(int) override {}

    static QString validExtensionList();

private:
    std::unique_ptr<LVDocView> m_pDocView;
    ViewHost* m_viewHost = nullptr;
    WorkFolderList* m_workFolders = nullptr;
    QString m_comicWorkFolder;
    QString m_pathName;
    QString m_title;
};

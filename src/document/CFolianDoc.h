#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

#include "CommandTarget.h"
#include "ReadingPlaces.h"
#include "ViewHost.h"

class LVDocView;
class OpenJob;
class ToolRunner;
class WorkFolderList;

// The program's one document. It owns the engine view of the open book and decides, by the
// file's kind (FormatTable), which view shows a file and how it is read. An open runs as a job
// that never waits on the window's thread; the document announces its end with `opened` or
// `openFailed`, and the book on screen stays until a new one has loaded. The frame that shows it
// is reached through ViewHost, so the document knows nothing of the windows above it.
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
    void setComicWorkFolder(const QString& folder) { m_comicWorkFolder = folder; }
    // The page files found there, in the order they are shown, and the first one's picture
    // (decoded with them; taken by the view that shows it).
    QStringList comicPages() const { return m_comicPages; }
    void setComicPages(const QStringList& pages, const QImage& firstPage = QImage())
    {
        m_comicPages = pages;
        m_comicFirstPage = firstPage;
        m_comicFirstPageSize = firstPage.size();
    }
    QImage takeComicFirstPage() { return std::exchange(m_comicFirstPage, QImage()); }
    // The first page's own size: its picture is reduced to the page bound.
    QSize comicFirstPageSize() const { return m_comicFirstPageSize; }
    // The box a comic's first page is decoded to fit in, before any view knows its size: the
    // screen, which a page fitted to the window never exceeds. None by default.
    void setComicPageBound(const QSize& bound) { m_comicPageBound = bound; }
    // The comic page to show first: where the comic was left (0 when new); the view keeps the
    // page shown up to date with setComicPage.
    int comicStartPage() const { return m_comicStartPage; }
    void setComicPage(int index) { m_comicPage = index; }
    // The folder an open still running unpacks into; nothing may delete it yet.
    QString pendingComicWorkFolder() const;
    // A comic's first page is shown while the rest of its archive unpacks (`previewed` came, and
    // `opened` or `openFailed` has not yet): the other pages are not there to be shown.
    bool isPreviewingComic() const { return m_previewing; }
    // A big book's first part is shown while the rest is read (`previewed` came, and `opened` or
    // `openFailed` has not yet): the view's book is that part only.
    bool isPreviewingBook() const { return m_previewingBook; }

    // Starts opening `path`. False when the file is refused at once (`openFailed` has then been
    // emitted); otherwise exactly one of `opened` and `openFailed` follows, unless another open
    // starts first and cancels this one.
    bool OnOpenDocument(const QString& path);
    bool isOpening() const { return m_job != nullptr; }
    // Cancels a running open: no signal follows for it.
    void cancelOpen();
    bool SwitchFrameView(ViewHost::ViewKind kind);
    static QString GetFileNamePart(const QString& path);

    // The path and title the program records after a successful open.
    void SetPathName(const QString& path);
    QString GetPathName() const { return m_pathName; }
    QString GetTitle() const { return m_title; }

    LVDocView* docView() const { return m_pDocView.get(); }
    // The tool the open under way runs through, for a window made after the open started.
    ToolRunner* runningTool() const;

    bool handlesCommand(int) const override { return false; }
    void onCommand(int) override {}

    static QString validExtensionList();

    // Remembers where the open book is (ReadingPlaces), as a close or the next open does.
    void saveReadingPlace();

signals:
    // A tool (the archiver, the LIT converter) is about to run for the open, through `runner`.
    void runsTool(ToolRunner* runner);
    // The first page of the comic archive `path` is shown in the comic view while the rest
    // unpacks, or the first part of the big book `path` in the ebook view while the rest is
    // read; `opened` or `openFailed` follows.
    void previewed(const QString& path);
    // `path` is now shown, in the view of its kind.
    void opened(const QString& path);
    // The open failed; the message says why, or is empty when the user has nothing to be told
    // (a cancelled tool).
    void openFailed(const QString& path, const QString& message);

private:
    void onJobFinished();
    void onJobPreview();
    void onBookPreview();
    // Takes a preview that did not become an open off the window.
    void dropPreview();
    void fail(const QString& path, const QString& message);

    std::unique_ptr<LVDocView> m_pDocView;
    std::unique_ptr<OpenJob> m_job;
    ViewHost* m_viewHost = nullptr;
    WorkFolderList* m_workFolders = nullptr;
    QString m_comicWorkFolder;
    QStringList m_comicPages;
    QImage m_comicFirstPage;
    QSize m_comicFirstPageSize;
    QSize m_comicPageBound;
    QString m_pathName;
    QString m_title;
    bool m_previewing = false;
    bool m_previewingBook = false;
    // The key the open book's place is kept under (empty: none), and that of the book opening.
    QString m_placeKey;
    QString m_openingPlaceKey;
    std::optional<ReadingPlaces::Place> m_openingPlace;
    bool m_comicOpen = false;
    int m_comicStartPage = 0;
    int m_comicPage = 0;
};

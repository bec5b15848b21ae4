#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>

#include <memory>

#include "BookFormat.h"
#include "OpenResult.h"

class ComicExtraction;
class LitConversion;
class ToolRunner;
class WorkFolderList;

// One open of one file, from its first step to its result, without waiting on the window's
// thread: tools run through the tool runner's signals, and books are read in a worker
// (QtConcurrent). `finished` is emitted once, unless the job is cancelled first; a cancelled
// job emits nothing and its worker's result is dropped.
class OpenJob : public QObject {
    Q_OBJECT
public:
    OpenJob(const QString& path, const BookFormat& format, WorkFolderList* workFolders, QObject* parent = nullptr);
    ~OpenJob() override;

    void start();
    void cancel();
    const BookFormat& format() const { return m_format; }
    QString path() const { return m_path; }
    // The comic work folder being unpacked into, while the archiver runs.
    QString comicWorkFolder() const;
    OpenResult takeResult() { return std::move(m_result); }
    // The runner of the tool the open uses (archiver, converter), if it uses one.
    ToolRunner* toolRunner() const;
    // A comic's first page, read straight from the archive while the rest unpacks, with the
    // places the pages will take (only the first is there yet); see comicPreview.
    QStringList previewPages() const { return m_preview.pages; }
    QImage takePreviewPage() { return std::exchange(m_preview.firstPage, QImage()); }
    QSize previewPageSize() const { return m_preview.firstPageSize; }
    // A big book's first part, read before the rest (see bookPreview); empty once taken.
    BookContent takeBookPreview() { return std::exchange(m_bookPreview, BookContent()); }
    // The box a comic's first page is decoded to fit in (see ComicPageScan::ReadPage); none by
    // default.
    void setPageBound(const QSize& bound) { m_pageBound = bound; }

signals:
    void finished();
    // A tool is about to run for the open, through `runner`.
    void runsTool(ToolRunner* runner);
    // A comic archive passed its checks and its first page can be shown before `finished`.
    void comicPreview();
    // A big book's first part can be shown before `finished` brings the whole book.
    void bookPreview();

private:
    // Reads the book in a worker; with `boundArchive`, after its ZIP directory is checked against
    // the archive bounds.
    void readBook(const QString& file, bool boundArchive = false);
    void scanPages(const QString& folder);
    void finish(OpenResult result);
    void readPreview();
    void offerPreview();
    void offerBookPreview();

    struct Preview {
        QStringList pages;
        QImage firstPage;
        QSize firstPageSize;
    };

    QString m_path;
    BookFormat m_format;
    WorkFolderList* m_workFolders;
    std::unique_ptr<ComicExtraction> m_extraction;
    std::unique_ptr<LitConversion> m_conversion;
    QFutureWatcher<OpenResult> m_reading;
    OpenResult m_result;
    QFutureWatcher<Preview> m_previewing;
    Preview m_preview;
    QFutureWatcher<BookContent> m_firstPart;
    BookContent m_bookPreview;
    QSize m_pageBound;
    bool m_unpacking = false;
    bool m_finished = false;
    bool m_cancelled = false;
};

#include "OpenJob.h"

#include "ComicExtraction.h"
#include "ComicPageScan.h"
#include "LVDocView.h"
#include "LitConversion.h"
#include "ZipArchive.h"
#include "ZipDirectory.h"

#include <QFileInfo>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

OpenJob::OpenJob(const QString& path, const BookFormat& format, WorkFolderList* workFolders, QObject* parent)
    : QObject(parent), m_path(path), m_format(format), m_workFolders(workFolders)
{
    connect(&m_reading, &QFutureWatcher<OpenResult>::finished, this, [this] {
        if (m_cancelled)
            return;
        if (m_reading.future().resultCount() > 0) {
            finish(m_reading.future().takeResult());
            return;
        }
        // The reader gave up without a result (it ran out of memory on a damaged book, say):
        // still one answer, and the book on screen stays.
        finish(OpenResult());
    });
    connect(&m_previewing, &QFutureWatcher<Preview>::finished, this, &OpenJob::offerPreview);
    connect(&m_firstPart, &QFutureWatcher<BookContent>::resultReadyAt, this, &OpenJob::offerBookPreview);
}

OpenJob::~OpenJob()
{
    // A worker still reading finishes into its future, which nobody reads.
    m_reading.disconnect(this);
    m_previewing.disconnect(this);
    m_firstPart.disconnect(this);
}

void OpenJob::start()
{
    switch (m_format.step) {
        case BookFormat::Step::None:
            readBook(m_path);
            break;
        case BookFormat::Step::BoundArchive:
            readBook(m_path, true);
            break;
        case BookFormat::Step::UnpackComic:
            m_extraction = std::make_unique<ComicExtraction>(m_workFolders);
            connect(m_extraction.get(), &ComicExtraction::finished, this,
                    [this](const ComicExtraction::Outcome& outcome) {
                        if (outcome.cancelled || outcome.refusal != OpenResult::Refusal::None) {
                            OpenResult result;
                            result.silent = outcome.cancelled;
                            result.refusal = outcome.refusal;
                            result.bound = outcome.bound;
                            finish(std::move(result));
                            return;
                        }
                        scanPages(outcome.folder);
                    });
            connect(m_extraction.get(), &ComicExtraction::unpacking, this, [this] {
                m_unpacking = true;
                offerPreview();
            });
            emit runsTool(&m_extraction->runner());
            m_extraction->ExtractComicArchive(m_path);
            readPreview();
            break;
        case BookFormat::Step::ConvertLit:
            m_conversion = std::make_unique<LitConversion>();
            connect(m_conversion.get(), &LitConversion::finished, this, [this](const QString& mobi, bool cancelled) {
                if (mobi.isEmpty()) {
                    OpenResult result;
                    result.refusal = m_conversion->refusal();
                    result.bound = m_conversion->bound();
                    result.silent = result.refusal == OpenResult::Refusal::None;
                    finish(std::move(result));
                    return;
                }
                Q_UNUSED(cancelled);
                readBook(mobi);
            });
            emit runsTool(&m_conversion->runner());
            m_conversion->Convert(m_path);
            break;
    }
}

void OpenJob::readBook(const QString& file, bool boundArchive)
{
    const bool converted = file != m_path;
    // The bounds as they are now: tests change them between opens, never during one.
    const qint64 entryBound = ComicExtraction::limits().maxEntries;
    const qint64 byteBound = boundArchive ? ComicExtraction::byteBound(QFileInfo(file).size()) : 0;
    // A big book's first part comes through a future of its own, while the worker reads on.
    auto firstPart = std::make_shared<QPromise<BookContent>>();
    firstPart->start();
    m_firstPart.setFuture(firstPart->future());
    m_reading.setFuture(QtConcurrent::run([file, converted, boundArchive, entryBound, byteBound, firstPart] {
        OpenResult result;
        result.bookFile = file;
        // What the archive's directory lists is judged before anything is read: the same bounds
        // as for a comic archive, the same refusals.
        ZipDirectory directory;
        if (boundArchive && directory.read(file, entryBound)) {
            if (directory.entryCount() > entryBound) {
                result.refusal = OpenResult::Refusal::TooManyEntries;
                result.bound = entryBound;
                return result;
            }
            if (directory.unpackedBytes() > byteBound) {
                result.refusal = OpenResult::Refusal::UnpacksTooLarge;
                result.bound = byteBound;
                return result;
            }
        }
        result.status = LVDocView::ReadBook(file, result.book, [&firstPart](BookContent&& part) {
            firstPart->addResult(std::move(part));
        });
        firstPart->finish();
        // The book itself was readable; a converter that left nothing readable behind means the
        // book is damaged or not one the converter knows.
        if (converted && result.status == LoadStatus::CannotRead)
            result.status = LoadStatus::Damaged;
        return result;
    }));
}

void OpenJob::scanPages(const QString& folder)
{
    // A folder can hold tens of thousands of entries, nested deep: listed and sorted here, never
    // on the window's thread; so is the first page decoded.
    m_reading.setFuture(QtConcurrent::run([folder, bound = m_pageBound] {
        OpenResult result;
        result.status = LoadStatus::Ok;
        result.comicWorkFolder = folder;
        result.comicPages = ComicPageScan::ScanFolder(folder);
        if (!result.comicPages.isEmpty())
            result.comicFirstPage =
                ComicPageScan::ReadPage(result.comicPages.first(), bound, &result.comicFirstPageSize);
        return result;
    }));
}

void OpenJob::readPreview()
{
    // The archiver writes every page before the first can be listed; the first page alone is
    // read from the archive meanwhile, so that it shows at once. It is offered only once the
    // archive has passed the same checks as the unpacking.
    const QString folder = m_extraction->folder();
    m_previewing.setFuture(QtConcurrent::run([path = m_path, folder, bound = m_pageBound] {
        Preview preview;
        if (folder.isEmpty())
            return preview;
        ZipArchive archive(path);
        if (!archive.isOpen())
            return preview;
        QStringList names;
        for (qint64 i = 0; i < archive.entryCount(); ++i)
            names.append(archive.nameAt(i));
        const QString first = ComicPageScan::FirstPage(names);
        if (first.isEmpty())
            return preview;
        preview.firstPage = ComicPageScan::DecodePage(archive.read(first), bound, &preview.firstPageSize);
        if (preview.firstPage.isNull())
            return preview;
        // As many places as the archive lists pages, so that the view is laid out as it will
        // be once all are there.
        preview.pages.append(folder + u'/' + first);
        for (const QString& name : std::as_const(names)) {
            if (name != first && ComicPageScan::FirstPage({name}) == name)
                preview.pages.append(folder + u'/' + name);
        }
        return preview;
    }));
}

void OpenJob::offerPreview()
{
    if (m_cancelled || m_finished || !m_unpacking || !m_previewing.isFinished() ||
        m_previewing.future().resultCount() == 0)
        return;
    m_preview = m_previewing.future().takeResult();
    if (!m_preview.firstPage.isNull())
        emit comicPreview();
}

void OpenJob::offerBookPreview()
{
    if (m_cancelled || m_finished || m_firstPart.future().resultCount() == 0)
        return;
    m_bookPreview = m_firstPart.future().resultAt(0);
    // The future's copy goes: the job holds the one that is offered.
    m_firstPart.setFuture(QFuture<BookContent>());
    emit bookPreview();
}

QString OpenJob::comicWorkFolder() const
{
    return m_extraction ? m_extraction->folder() : QString();
}

ToolRunner* OpenJob::toolRunner() const
{
    if (m_extraction)
        return &m_extraction->runner();
    if (m_conversion)
        return &m_conversion->runner();
    return nullptr;
}

void OpenJob::cancel()
{
    m_cancelled = true;
    if (m_extraction)
        m_extraction->cancel();
    if (m_conversion)
        m_conversion->cancel();
}

void OpenJob::finish(OpenResult result)
{
    if (m_cancelled)
        return;
    m_finished = true;
    m_bookPreview = BookContent();
    m_result = std::move(result);
    emit finished();
}

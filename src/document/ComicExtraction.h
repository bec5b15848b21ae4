#pragma once

#include <QByteArray>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include "OpenResult.h"
#include "ToolRunner.h"
#include "ZipDirectory.h"

class WorkFolderList;

// Unpacks a comic archive with the archiver (<program folder>/core/7zz) into a new comic work
// folder, through the tool runner. The folder joins the run's list before anything is unpacked,
// so it is deleted with the others whatever happens.
//
// Only a ZIP archive is unpacked (a file that starts otherwise leaves the folder empty, and the
// comic has no pages), and within bounds: what the archive's directory lists is checked first,
// the archiver cannot write a file past the byte bound, and the folder is measured while it runs.
// An archive that crosses a bound is stopped and its folder deleted at once.
//
// Nothing lands outside the folder and nothing in it is a link: the archiver skips names that
// climb out and refuses links that point out; links it made all the same are removed afterwards,
// and so is what it left in place of a refused entry, so pages are only ever read from regular
// files inside the folder, unpacked from entries with plain names.
class ComicExtraction : public QObject {
    Q_OBJECT
public:
    // What one archive may unpack to: at most `maxBytes`, and at most kBytesPerArchiveByte times
    // the archive's own size; at most `maxEntries` files and folders.
    struct Limits {
        qint64 maxBytes = qint64(4) << 30;
        qint64 maxEntries = 20000;
    };
    static constexpr qint64 kBytesPerArchiveByte = 100;
    // How often the folder is measured while the archiver writes, in milliseconds.
    static constexpr int kWatchInterval = 100;

    struct Outcome {
        // The comic work folder; empty when the archiver could not be started or there was
        // nowhere to unpack to.
        QString folder;
        bool cancelled = false;
        OpenResult::Refusal refusal = OpenResult::Refusal::None;
        qint64 bound = 0;
    };

    explicit ComicExtraction(WorkFolderList* workFolders, QObject* parent = nullptr);
    ~ComicExtraction() override;

    // The bounds every extraction keeps to (tests lower them).
    static Limits limits();
    static void setLimits(const Limits& limits);
    // The byte bound for an archive of `archiveSize` bytes.
    static qint64 byteBound(qint64 archiveSize);

    // Starts unpacking `archive`; `finished` follows once.
    void ExtractComicArchive(const QString& archive);
    void cancel();
    QString folder() const { return m_folder; }
    ToolRunner& runner() { return m_runner; }

    // Removes every symbolic link below `folder` (not what it points to), and whatever lies at
    // the paths `refused` (relative to the folder) unless a plain entry of the archive unpacked
    // to the same path.
    static void ContainWorkFolder(const QString& folder, const QList<QByteArray>& refused = {},
                                  const QSet<QByteArray>& plain = {});

signals:
    // The archive passed its checks and the archiver starts.
    void unpacking();
    void finished(const ComicExtraction::Outcome& outcome);

private:
    // What the archive says of itself, read in a worker before anything is unpacked.
    struct Check {
        bool isZip = false;
        bool listed = false;  // its directory could be read
        ZipDirectory directory;
    };
    // What the folder holds so far. Folders are counted apart from the rest: the archiver makes
    // the folders of an entry's path without their being entries of their own.
    struct Usage {
        qint64 bytes = 0;
        qint64 entries = 0;
        qint64 folders = 0;
        bool crosses(qint64 byteBound, qint64 entryBound) const
        {
            return bytes > byteBound || entries > entryBound || folders > entryBound;
        }
    };

    void onChecked();
    void unpack();
    void measure();
    void onMeasured();
    void refuse(OpenResult::Refusal refusal, qint64 bound);
    void onUnpacked(ToolRunner::Result result);
    void emitLater(const Outcome& outcome);

    // Bytes and entries below `folder`, counted until both bounds are crossed or the end.
    static Usage usageOf(const QString& folder, qint64 byteBound, qint64 entryBound);

    enum class State { Idle, Checking, Unpacking, Concluding, Done };

    WorkFolderList* m_workFolders;
    ToolRunner m_runner;
    QString m_archive;
    QString m_folder;
    qint64 m_byteBound = 0;
    qint64 m_entryBound = 0;
    State m_state = State::Idle;
    bool m_cancelled = false;
    OpenResult::Refusal m_refusal = OpenResult::Refusal::None;
    qint64 m_bound = 0;
    QList<QByteArray> m_refusedPaths;
    QSet<QByteArray> m_plainPaths;
    QTimer m_watch;
    QFutureWatcher<Check> m_checking;
    QFutureWatcher<Usage> m_measuring;
    QFutureWatcher<OpenResult::Refusal> m_concluding;
};

Q_DECLARE_METATYPE(ComicExtraction::Outcome)

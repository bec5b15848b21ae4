#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "OpenResult.h"
#include "ToolRunner.h"

// Converts a LIT book to MOBI in the LIT work folder <data>/Tavrel/Lyrrun/. The files are
// copied and deleted by a worker, the window's thread only hears when that is done. The folder is
// emptied first; both converters (clit and our lit2mobi, from the program folder) and a copy of
// the book named tmplit<n>.lit are put there, and lit2mobi runs there through the tool runner
// with that bare name. It leaves tmplit<n>.mobi beside the copy, which goes once the converter
// has ended. The folder keeps the last conversion's MOBI until the next LIT book is opened, and
// goes when a conversion cannot start; a conversion cancelled or out of time takes its own files
// with it.
//
// The conversion may take kSecondsPerMegabyte for each MB of the book, and at least
// kMinimumSeconds: a damaged book can keep the converter busy for ever. The folder is locked
// (Lyrrun.lock beside it) from the moment it is emptied until the object goes, after the MOBI has
// been read, so that another running copy of the program cannot empty it meanwhile; that copy's
// conversion is refused instead.
class LitConversion : public QObject {
    Q_OBJECT
public:
    static constexpr int kSecondsPerMegabyte = 4;
    static constexpr int kMinimumSeconds = 10;

    explicit LitConversion(QObject* parent = nullptr);
    ~LitConversion() override;

    // Starts converting `litPath`; `finished` follows with the MOBI file's path, or an empty
    // string when the converters or the copy were missing, the converter could not start, or the
    // conversion was refused (refusal() says why).
    void Convert(const QString& litPath);
    OpenResult::Refusal refusal() const { return m_refusal; }
    qint64 bound() const { return m_bound; }
    // The time a book of `bytes` may take to convert, in seconds.
    static int timeLimitFor(qint64 bytes);
    // A time limit for every book instead (tests shorten it); 0 for the one that fits the book.
    static void setTimeLimitOverride(int milliseconds);
    void cancel() { m_runner.cancel(); }
    ToolRunner& runner() { return m_runner; }

    // <program folder>/<name>.
    static QString GetProgramFilePath(const QString& name);
    // <data>/Tavrel/Lyrrun/, emptied first when `emptyFirst`; with a prefix, that prefix and the
    // tick count follow the folder.
    static QString PrepareLitWorkPath(const QString& prefix, bool emptyFirst);
    static void DeleteLitWorkFolder(const QString& folder);
    // "tmplit" and the tick count.
    static QString MakeTempLitName();

signals:
    void finished(const QString& mobiPath, bool cancelled);

private:
    void fail();
    void finishLater();
    // Runs `work` in the work folder's worker, then `then` with its result on this thread.
    void inWorker(std::function<int()> work, std::function<void(int)> then);
    static void removeOwnFiles(const QString& folder, const QString& copyPath, const QString& mobiPath);

    ToolRunner m_runner;
    std::shared_ptr<QLockFile> m_lock;
    QString m_folder;
    QString m_copyPath;
    QString m_mobiPath;
    OpenResult::Refusal m_refusal = OpenResult::Refusal::None;
    qint64 m_bound = 0;
};

#pragma once

#include <QObject>
#include <QString>

#include "ToolRunner.h"

class WorkFolderList;

// Unpacks a comic archive with the archiver (<program folder>/core/7zz) into a new comic work
// folder, through the tool runner. The folder joins the run's list before anything is unpacked,
// so it is deleted with the others whatever happens. Nothing lands outside the folder and no
// link inside it survives: the archiver refuses names that climb out and links that point out,
// and any link it made all the same is removed afterwards, so pages are only ever read from
// regular files inside the folder.
class ComicExtraction : public QObject {
    Q_OBJECT
public:
    explicit ComicExtraction(WorkFolderList* workFolders, QObject* parent = nullptr);

    // Starts unpacking `archive`; `finished` follows with the comic work folder, or an empty
    // string when the archiver could not be started or the user cancelled.
    void ExtractComicArchive(const QString& archive);
    void cancel() { m_runner.cancel(); }
    QString folder() const { return m_folder; }
    ToolRunner& runner() { return m_runner; }

    // Removes every symbolic link below `folder` (not what it points to).
    static void ContainWorkFolder(const QString& folder);

signals:
    void finished(const QString& workFolder, bool cancelled);

private:
    WorkFolderList* m_workFolders;
    ToolRunner m_runner;
    QString m_folder;
};

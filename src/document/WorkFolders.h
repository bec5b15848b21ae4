#pragma once

#include <QString>

#include <vector>

// The program's folders under the user's data folder: the converter folder "Mirvel", which holds
// a comic work folder "tmpImageName<n>" per unpacked archive, and the LIT work folder
// "Tavrel/Lyrrun". Also where the archiver lies and how work folders go away.
class WorkFolders {
public:
    // The user's data folder ($XDG_DATA_HOME); tests point it elsewhere.
    static QString applicationDataFolder();
    static void setApplicationDataFolder(const QString& folder);

    // The folder of the program, where its tools lie; tests point it elsewhere.
    static QString programFolder();
    static void setProgramFolder(const QString& folder);

    // Milliseconds since the system started: the number in work-folder and book names.
    static qint64 TickCount();

    // Makes a new folder <data>/Mirvel/<prefix><n> and returns its path; <n> is the tick count,
    // raised until the name is new, so two folders made within one tick still differ. Empty when
    // no folder could be made. The folder is locked (<folder>.lock beside it) until it is deleted
    // or the program ends.
    static QString MakeUniqueWorkFolder(const QString& prefix);
    // <program folder>/core/7zz.
    static QString GetSevenZipPath();
    // Deletes every listed folder that still exists, once the deletions handed to a worker
    // before have ended.
    static void DeleteWorkFolders(const std::vector<QString>& folders);
    // The same in a worker, for the window's thread to go on: a folder of 20,000 files, or
    // nested thousands deep, takes seconds to delete.
    static void DeleteWorkFoldersInBackground(const std::vector<QString>& folders);
    // Deletes every sub-folder of the converter folder; plain files there stay, and so do the
    // folders that another copy of the program, still running, holds locked.
    static void PurgeConverterFolder();
};

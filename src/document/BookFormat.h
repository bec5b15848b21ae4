#pragma once

#include <QByteArray>
#include <QString>

#include "ViewHost.h"

// One kind of file the program opens: a row of FormatTable.
struct BookFormat {
    // What has to happen before the file can be shown.
    enum class Step {
        None,         // the engine reads the file as it is
        ConvertLit,   // converted to MOBI by the LIT converters first
        UnpackComic,  // unpacked by the archiver into a comic work folder
        // a ZIP archive the engine reads in memory, once its directory keeps to the archive
        // bounds the comics keep to
        BoundArchive,
    };

    QString extension;  // with its dot, lower case, compared exactly
    ViewHost::ViewKind view = ViewHost::ViewKind::Ebook;
    Step step = Step::None;
    // Whether the file's first bytes fit the format; null when the file is only judged by the
    // tool that reads it (an archive the archiver may still salvage).
    bool (*contentCheck)(const QByteArray& head) = nullptr;
    // The type the desktop registers the extension under: the name the system already knows it
    // by, so that other programs' rules for it and ours meet, or else the one in common use.
    QString mimeType;
    // Where the extension stands in the rejection message's list and in the open dialog's filter,
    // which have always listed them in orders of their own.
    int listOrder = 0;
    int filterOrder = 0;
    // The message for a book of the format that is protected, when the format words it its own
    // way (a %s for the file name); null for the common one.
    const char* drmMessage = nullptr;
};

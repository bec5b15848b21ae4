#pragma once

#include <QString>

#include <vector>

#include "BookFormat.h"
#include "FileAssociation.h"

// The kinds of file the program opens, declared once. The open dialog's filter, the rejection
// message's list, the extension check, the content check, the open's dispatch and the desktop
// registration all read this table: a new format is a new row and its reader.
class FormatTable {
public:
    static const std::vector<BookFormat>& formats();
    // The row for a file name's last suffix (exact, case-sensitive); null when none.
    static const BookFormat* findByName(const QString& fileName);
    // ".lit;.mobi;.azw;.chm;.cbz;.epub", as the rejection message lists them.
    static QString extensionList();
    // The same for the formats one kind of view shows (".cbz" for the comic view).
    static QString extensionList(ViewHost::ViewKind view);
    // "eBook Files (*.lit *.cbz *.mobi *.azw *.chm *.epub)" for the open dialog.
    static QString dialogFilter();
    // The extensions and their MIME types, for the desktop registration.
    static std::vector<FileAssociation::FileType> fileTypes();
    // How many leading bytes the content checks look at.
    static constexpr int kHeadSize = 80;
};

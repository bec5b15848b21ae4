#pragma once

#include <QString>

#include <vector>

#include "BookFormat.h"

// The five kinds of file, declared once. The open dialog's filter, the extension check, the
// content check and the open's dispatch all read this table.
class FormatTable {
public:
    static const std::vector<BookFormat>& formats();
    // The row for a file name's last suffix (exact, case-sensitive); null when none.
    static const BookFormat* findByName(const QString& fileName);
    // ".lit;.mobi;.azw;.chm;.cbz", as the rejection message lists them.
    static QString extensionList();
    // "eBook Files (*.lit *.cbz *.mobi *.azw *.chm)" for the open dialog.
    static QString dialogFilter();
    // How many leading bytes the content checks look at.
    static constexpr int kHeadSize = 80;
};

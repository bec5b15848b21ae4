#include "CommandTable.h"

#include "CommandId.h"

const QVector<CommandInfo>& CommandTable::commands()
{
    static const QVector<CommandInfo> table{
        {ID_FILE_OPEN,
         "&Open...\tCtrl+O",
         {QKeySequence(Qt::CTRL | Qt::Key_O)},
         "Open an existing document",
         "Open",
         ":/icons/open.svg"},
        {ID_BOOK_INFO,
         "&Information\tCtrl+I",
         {QKeySequence(Qt::CTRL | Qt::Key_I)},
         "Infomation",
         "Infomation",
         ":/icons/info.svg"},
        {ID_FILE_MRU_FILE1, "Recent File", {}, "Open this document", nullptr, nullptr},
        // The menu shows the key from the shortcut: the item's text is the one it always had.
        {ID_APP_EXIT,
         "E&xit",
         {QKeySequence(Qt::CTRL | Qt::Key_Q)},
         "Quit the application; prompts to save documents",
         "Exit",
         nullptr},
        {ID_FIND_TEXT, "&Find...\tCtrl+F", {QKeySequence(Qt::CTRL | Qt::Key_F)}, nullptr, nullptr, nullptr},
        {ID_COPY_TEXT, "&Copy\tCtrl+C", {QKeySequence(Qt::CTRL | Qt::Key_C)}, "Copy selected text", nullptr, nullptr},
        // Home, Page Up, Page Down and End are the views' own keys, not accelerators.
        {ID_FIRST_PAGE, "First Page\tHome", {}, "Go to first page", "Go to first page", ":/icons/first-page.svg"},
        {ID_PREV_PAGE, "Previous Page\tPage Up", {}, "Previous Page", "Previous Page", ":/icons/prev-page.svg"},
        {ID_NEXT_PAGE, "Next Page\tPage Down", {}, "Next Page", "Next Page", ":/icons/next-page.svg"},
        {ID_LAST_PAGE, "Last Page\tEnd", {}, "Go to last page", "Go to last page", ":/icons/last-page.svg"},
        // The keypad's + and - are the views' keys; Ctrl with the main keyboard's plus (or the
        // equals sign it shares a key with) and minus are accelerators, as in other readers. The
        // bare main-keyboard keys do nothing.
        {ID_ZOOM_IN,
         "Zoom in\t+",
         {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
         "Zoom in",
         "Zoom in",
         ":/icons/zoom-in.svg"},
        {ID_ZOOM_OUT,
         "Zoom out\t-",
         {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
         "Zoom out",
         "Zoom out",
         ":/icons/zoom-out.svg"},
        {ID_SELECT_ALL_TEXT,
         "Select All\tCtrl+A",
         {QKeySequence(Qt::CTRL | Qt::Key_A)},
         "Select All",
         "Select All",
         nullptr},
        // Backspace goes back too, as the book view's own key.
        {ID_GO_BACK,
         "&Back\tAlt+Left",
         {QKeySequence(Qt::ALT | Qt::Key_Left)},
         "Go back to where the last link was followed from",
         nullptr,
         nullptr},
        // Escape also leaves full screen.
        {ID_FULL_SCREEN,
         "F&ull Screen\tF11",
         {QKeySequence(Qt::Key_F11)},
         "Show the page on the whole screen, without menu, toolbar and status bar",
         nullptr,
         nullptr},
        {ID_CONTENTS,
         "&Contents\tF9",
         {QKeySequence(Qt::Key_F9)},
         "Show or hide the book's contents beside it",
         nullptr,
         nullptr},
        {ID_HOME_LINK, nullptr, {}, nullptr, nullptr, nullptr},
    };
    return table;
}

const CommandInfo* CommandTable::find(int id)
{
    for (const CommandInfo& info : commands()) {
        if (info.id == id)
            return &info;
    }
    return nullptr;
}

const QVector<CommandTable::Menu>& CommandTable::menus()
{
    static const QVector<Menu> menus{
        {"&File", {ID_FILE_OPEN, ID_BOOK_INFO, 0, ID_FILE_MRU_FILE1, 0, ID_APP_EXIT}},
        {"&View",
         {ID_FIND_TEXT, ID_COPY_TEXT, 0, ID_FIRST_PAGE, ID_PREV_PAGE, ID_NEXT_PAGE, ID_LAST_PAGE, 0, ID_ZOOM_IN,
          ID_ZOOM_OUT, ID_SELECT_ALL_TEXT, 0, ID_GO_BACK, ID_CONTENTS, ID_FULL_SCREEN}},
    };
    return menus;
}

const QVector<int>& CommandTable::toolbarSlots()
{
    static const QVector<int> toolbar{ID_FILE_OPEN, ID_BOOK_INFO, 0, ID_FIRST_PAGE, ID_PREV_PAGE,
                                      ID_NEXT_PAGE, ID_LAST_PAGE, 0, ID_ZOOM_IN,    ID_ZOOM_OUT};
    return toolbar;
}

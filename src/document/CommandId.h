#pragma once

// Command identifiers sent by the menu, the accelerators, the toolbar and the status-bar link.
// The numbers are fixed: they are the program's command interface.
enum CommandId : int {
    ID_HOME_LINK = 310,
    ID_BOOK_INFO = 32773,
    ID_FIND_TEXT = 32774,
    ID_ZOOM_IN = 32775,
    ID_ZOOM_OUT = 32776,
    ID_PREV_PAGE = 32778,
    ID_NEXT_PAGE = 32780,
    ID_FIRST_PAGE = 32781,
    ID_LAST_PAGE = 32783,
    ID_COPY_TEXT = 32788,
    ID_SELECT_ALL_TEXT = 32793,
    // Beyond the first command set: what readers elsewhere offer and people try first.
    ID_GO_BACK = 32794,
    ID_FULL_SCREEN = 32795,
    ID_CONTENTS = 32796,
    ID_FILE_OPEN = 57601,
    ID_FILE_MRU_FILE1 = 57616,
    ID_FILE_MRU_FILE4 = 57619,
    ID_APP_EXIT = 57665,
};

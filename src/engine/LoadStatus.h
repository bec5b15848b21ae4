#pragma once

// How a format reader's attempt to read a book ended.
enum class LoadStatus {
    Ok,
    CannotRead,  // the file could not be opened or read at all
    Damaged,     // not a book of this format, or too broken to show
    Drm,         // a valid book whose text is encrypted
};

#pragma once

#include <QByteArray>

#include <initializer_list>
#include <string_view>

// What kind of element an HTML element name (lower case) is, as the splitter cuts and counts a
// book's markup by it. The splitter asks about every tag of a book: Kind answers all of its
// questions with one look into a table of names.
class HtmlElements {
public:
    struct Kind {
        // Elements that have no content and no end tag.
        bool isVoid = false;
        // Elements that start a new block: the places where a piece may end.
        bool isBlock = false;
        // Blocks that count as a line or more of their own for the height estimate.
        bool countsAsBlock = false;
        bool isTablePart = false;
    };
    static Kind kindOf(const QByteArray& name);

    // Whether `name` is one of `names`.
    static bool oneOf(const QByteArray& name, std::initializer_list<std::string_view> names);
};

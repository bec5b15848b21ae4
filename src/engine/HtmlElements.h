#pragma once

#include <QByteArray>

#include <initializer_list>

// What kind of element an HTML element name (lower case) is, as the splitter cuts and counts a
// book's markup by it.
class HtmlElements {
public:
    // Whether `name` is one of `names`.
    static bool oneOf(const QByteArray& name, std::initializer_list<const char*> names);
    // Elements that have no content and no end tag.
    static bool isVoid(const QByteArray& name);
    // Elements that start a new block: the places where a piece may end.
    static bool isBlock(const QByteArray& name);
    // Blocks that count as a line or more of their own for the height estimate.
    static bool countsAsBlock(const QByteArray& name);
    static bool isTablePart(const QByteArray& name);
};

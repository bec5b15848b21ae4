#include "HtmlElements.h"

#include <cstring>

bool HtmlElements::oneOf(const QByteArray& name, std::initializer_list<const char*> names)
{
    const char* data = name.constData();
    const size_t size = size_t(name.size());
    for (const char* n : names) {
        if (n[0] == data[0] && std::strlen(n) == size && std::memcmp(n, data, size) == 0)
            return true;
    }
    return false;
}

bool HtmlElements::isVoid(const QByteArray& name)
{
    return oneOf(name, {"br", "hr", "img", "input", "meta", "link", "area", "base", "col", "embed", "param", "source",
                        "track", "wbr", "basefont", "frame", "keygen"});
}

bool HtmlElements::isBlock(const QByteArray& name)
{
    return oneOf(name, {"p",       "div",     "h1",    "h2",     "h3",     "h4",         "h5",     "h6",      "ul",
                        "ol",      "dl",      "li",    "dt",     "dd",     "blockquote", "pre",    "table",   "center",
                        "section", "article", "aside", "header", "footer", "nav",        "figure", "address", "hr"});
}

bool HtmlElements::countsAsBlock(const QByteArray& name)
{
    return oneOf(name, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "li", "dt", "dd", "blockquote", "pre", "tr", "br",
                        "hr", "div"});
}

bool HtmlElements::isTablePart(const QByteArray& name)
{
    return oneOf(name, {"table", "tbody", "thead", "tfoot", "tr", "td", "th"});
}

/*
 * Sorts element names into the kinds that decide where the splitter may cut and what it counts.
 * kindOf takes the name's length, has ofLength pick the small table for it, and turns the matching
 * entry's bits into the four flags of a Kind. oneOf uses no table and compares with the names its
 * caller passes. Nothing here changes after start-up, and comparison is byte for byte, so names
 * must already be in lower case.
 */
#include "HtmlElements.h"

#include <cstring>
#include <span>

namespace {

// Bits that combine: hr is 1 | 2 | 4 = 7, while tr is 4 | 8 = 12, counted but not a block.
enum : unsigned {
    Void = 1,
    Block = 2,
    Counts = 4,  // counts as a block
    TablePart = 8,
};

struct Entry {
    std::string_view name;
    unsigned kind;
};

// The elements the splitter tells apart, by the length of their names: a name is compared with
// the few of its own length only.
constexpr Entry kLength1[] = {{"p", Block | Counts}};
// Lists carry no Counts because their items do: a ul with three li adds 3 blocks, not 4.
constexpr Entry kLength2[] = {
    {"br", Void | Counts},   {"hr", Void | Block | Counts}, {"h1", Block | Counts},    {"h2", Block | Counts},
    {"h3", Block | Counts},  {"h4", Block | Counts},        {"h5", Block | Counts},    {"h6", Block | Counts},
    {"ul", Block},           {"ol", Block},                 {"dl", Block},             {"li", Block | Counts},
    {"dt", Block | Counts},  {"dd", Block | Counts},        {"tr", TablePart | Counts}, {"td", TablePart},
    {"th", TablePart},
};
constexpr Entry kLength3[] = {{"img", Void},           {"col", Void},           {"wbr", Void},
                              {"div", Block | Counts}, {"pre", Block | Counts}, {"nav", Block}};
constexpr Entry kLength4[] = {{"meta", Void}, {"link", Void}, {"area", Void}, {"base", Void}};
constexpr Entry kLength5[] = {{"input", Void},     {"embed", Void},     {"param", Void},
                              {"track", Void},     {"frame", Void},     {"table", Block | TablePart},
                              {"aside", Block},    {"thead", TablePart}, {"tbody", TablePart},
                              {"tfoot", TablePart}};
constexpr Entry kLength6[] = {{"source", Void},  {"keygen", Void}, {"center", Block},
                              {"header", Block}, {"footer", Block}, {"figure", Block}};
constexpr Entry kLength7[] = {{"section", Block}, {"article", Block}, {"address", Block}};
constexpr Entry kLength8[] = {{"basefont", Void}};
constexpr Entry kLength10[] = {{"blockquote", Block | Counts}};

// An entry is found only in the table of its own length, and a new length needs its own case here.
std::span<const Entry> ofLength(qsizetype length)
{
    switch (length) {
    case 1: return kLength1;
    case 2: return kLength2;
    case 3: return kLength3;
    case 4: return kLength4;
    case 5: return kLength5;
    case 6: return kLength6;
    case 7: return kLength7;
    case 8: return kLength8;
    case 10: return kLength10;
    default: return {};
    }
}

}  // namespace

HtmlElements::Kind HtmlElements::kindOf(const QByteArray& name)
{
    const std::string_view wanted(name.constData(), size_t(name.size()));
    for (const Entry& entry : ofLength(name.size())) {
        if (entry.name == wanted) {
            // The order must follow Kind's fields; all are bool, so a swap would still compile.
            return {bool(entry.kind & Void), bool(entry.kind & Block), bool(entry.kind & Counts),
                    bool(entry.kind & TablePart)};
        }
    }
    // An unlisted name, such as span, has every flag false.
    return {};
}

bool HtmlElements::oneOf(const QByteArray& name, std::initializer_list<std::string_view> names)
{
    const size_t size = size_t(name.size());
    for (std::string_view n : names) {
        // Equal sizes are checked first, which keeps memcmp within both names.
        if (n.size() == size && std::memcmp(n.data(), name.constData(), size) == 0)
            return true;
    }
    return false;
}

// Stands in for the close-time component. Its answer comes from PAGORA_TEST_ADS_RESULT (0 when
// unset); each call appends "window|product|page" to the file named by PAGORA_TEST_ADS_LOG.
// Built a second time under another entry name, it is a library the frame loads but cannot use.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string toUtf8(const char16_t* text)
{
    std::string out;
    if (!text)
        return out;
    for (const char16_t* p = text; *p; ++p) {
        char32_t c = *p;
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

#ifndef ADS_ENTRY
#define ADS_ENTRY libads_show
#endif

extern "C" __attribute__((visibility("default"))) int ADS_ENTRY(unsigned long long window, const char16_t* product,
                                                                const char16_t* page)
{
    if (const char* log = std::getenv("PAGORA_TEST_ADS_LOG")) {
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "%llu|%s|%s\n", window, toUtf8(product).c_str(), toUtf8(page).c_str());
            std::fclose(file);
        }
    }
    const char* result = std::getenv("PAGORA_TEST_ADS_RESULT");
    return result ? std::atoi(result) : 0;
}

#include "TextCodec.h"

#include "MarkupLexer.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <iconv.h>

#include <cerrno>
#include <optional>

namespace {

// Browsers look for the charset declaration within the first kilobyte or two; a page that declares
// it later is read in the default code page, and doing the same keeps us from scanning whole pages.
constexpr qsizetype kCharsetScanBytes = 2048;

const char kReplacementUtf8[] = "\xEF\xBF\xBD";

QByteArray normalizedCharsetName(const QByteArray& charset)
{
    QByteArray name = charset.trimmed().toLower();
    while (!name.isEmpty() && (name.front() == '"' || name.front() == '\''))
        name.remove(0, 1);
    while (!name.isEmpty() && (name.back() == '"' || name.back() == '\''))
        name.chop(1);
    return name.trimmed();
}

// Maps the labels found in real pages to names glibc's iconv knows. Windows wrote most of these books,
// so the legacy labels go to the Windows supersets that the text was actually encoded with.
QByteArray iconvNameFor(const QByteArray& name)
{
    static const QRegularExpression windowsCodePage(QStringLiteral("^(?:windows|win|cp|x-cp|ms|ibm)[-_ ]?(\\d{3,5})$"));
    const QRegularExpressionMatch match = windowsCodePage.match(QString::fromLatin1(name));
    if (match.hasMatch())
        return "CP" + match.captured(1).toLatin1();

    struct Alias {
        const char* label;
        const char* iconvName;
    };
    static const Alias aliases[] = {
        // Pages labelled Latin-1 or ASCII routinely use Windows-1252 quotes and dashes.
        {"iso-8859-1", "CP1252"},    {"iso8859-1", "CP1252"},  {"iso_8859-1", "CP1252"}, {"latin1", "CP1252"},
        {"latin-1", "CP1252"},       {"l1", "CP1252"},         {"us-ascii", "CP1252"},   {"ascii", "CP1252"},
        {"gb2312", "GBK"},           {"gb_2312-80", "GBK"},    {"csgb2312", "GBK"},      {"x-gbk", "GBK"},
        {"euc-cn", "GBK"},           {"chinese", "GBK"},       {"big5", "CP950"},        {"x-x-big5", "CP950"},
        {"cn-big5", "CP950"},        {"shift_jis", "CP932"},   {"shift-jis", "CP932"},   {"sjis", "CP932"},
        {"x-sjis", "CP932"},         {"ms_kanji", "CP932"},    {"csshiftjis", "CP932"},  {"windows-31j", "CP932"},
        {"ks_c_5601-1987", "CP949"}, {"ks_c_5601", "CP949"},   {"euc-kr", "CP949"},      {"korean", "CP949"},
        {"tis-620", "CP874"},        {"iso-8859-11", "CP874"},
    };
    for (const Alias& alias : aliases) {
        if (name == alias.label)
            return alias.iconvName;
    }

    // Anything else is handed to iconv as is, as long as it cannot smuggle in "//TRANSLIT"-style
    // suffixes or other junk from a hostile page.
    for (char c : name) {
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
        if (!allowed)
            return QByteArray();
    }
    return name.toUpper();
}

// Null when iconv does not know the charset.
std::optional<QString> decodeWithIconv(const QByteArray& bytes, const char* iconvName)
{
    iconv_t cd = iconv_open("UTF-8", iconvName);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;

    QByteArray utf8;
    utf8.reserve(bytes.size() * 2 + 16);
    char chunk[4096];

    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    while (inLeft > 0) {
        char* out = chunk;
        size_t outLeft = sizeof(chunk);
        const size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        utf8.append(chunk, qsizetype(sizeof(chunk) - outLeft));
        if (rc != size_t(-1))
            break;
        if (error == E2BIG)
            continue;
        if (error == EINVAL) {
            // The text ends inside a multi-byte sequence.
            utf8.append(kReplacementUtf8);
            break;
        }
        // EILSEQ, or anything unexpected: mark the byte and carry on with the next one, so one
        // bad byte never costs the rest of the page.
        utf8.append(kReplacementUtf8);
        ++in;
        --inLeft;
    }
    char* out = chunk;
    size_t outLeft = sizeof(chunk);
    iconv(cd, nullptr, nullptr, &out, &outLeft);
    utf8.append(chunk, qsizetype(sizeof(chunk) - outLeft));
    iconv_close(cd);
    return QString::fromUtf8(utf8);
}

}  // namespace

QString TextCodec::decode(const QByteArray& bytes, const QByteArray& charset)
{
    const QByteArray name = normalizedCharsetName(charset);

    if (name == "utf-8" || name == "utf8" || name == "unicode-1-1-utf-8" || name == "x-unicode20utf8")
        return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless).decode(bytes);
    if (name == "utf-16" || name == "utf16")
        return QStringDecoder(QStringDecoder::Utf16, QStringDecoder::Flag::Stateless).decode(bytes);
    if (name == "utf-16le" || name == "unicode" || name == "ucs-2" || name == "ucs-2le")
        return QStringDecoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless).decode(bytes);
    if (name == "utf-16be" || name == "unicodefffe" || name == "ucs-2be")
        return QStringDecoder(QStringDecoder::Utf16BE, QStringDecoder::Flag::Stateless).decode(bytes);

    if (bytes.isEmpty())
        return QString();

    const QByteArray iconvName = iconvNameFor(name);
    if (!iconvName.isEmpty()) {
        if (std::optional<QString> text = decodeWithIconv(bytes, iconvName.constData()))
            return *text;
    }
    if (std::optional<QString> text = decodeWithIconv(bytes, "CP1252"))
        return *text;
    // Only reachable when glibc's gconv modules are missing altogether.
    return QString::fromLatin1(bytes);
}

bool TextCodec::isValidUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        unsigned char min2 = 0x80;
        unsigned char max2 = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0)
                min2 = 0xA0;  // overlong
            else if (c == 0xED)
                max2 = 0x9F;  // UTF-16 surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0)
                min2 = 0x90;  // overlong
            else if (c == 0xF4)
                max2 = 0x8F;  // past U+10FFFF
        } else {
            return false;
        }
        if (size - i <= extra)
            return false;
        if (p[i + 1] < min2 || p[i + 1] > max2)
            return false;
        for (int k = 2; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

QByteArray TextCodec::codePageForLcid(quint32 lcid)
{
    const quint32 language = lcid & 0x3ff;
    const quint32 locale = lcid & 0xffff;
    switch (language) {
        case 0x02:  // Bulgarian
        case 0x19:  // Russian
        case 0x22:  // Ukrainian
        case 0x23:  // Belarusian
        case 0x2f:  // Macedonian
        case 0x3f:  // Kazakh
        case 0x40:  // Kyrgyz
        case 0x44:  // Tatar
        case 0x50:  // Mongolian
            return "CP1251";
        case 0x1a:  // Croatian, Serbian and Bosnian share a primary id; the script decides
            if (locale == 0x0c1a || locale == 0x1c1a || locale == 0x201a)
                return "CP1251";
            return "CP1250";
        case 0x05:  // Czech
        case 0x0e:  // Hungarian
        case 0x15:  // Polish
        case 0x18:  // Romanian
        case 0x1b:  // Slovak
        case 0x1c:  // Albanian
        case 0x24:  // Slovenian
            return "CP1250";
        case 0x08:  // Greek
            return "CP1253";
        case 0x1f:  // Turkish
            return "CP1254";
        case 0x2c:  // Azeri
        case 0x43:  // Uzbek
            return (lcid & 0xfc00) == 0x0800 ? QByteArray("CP1251") : QByteArray("CP1254");
        case 0x0d:  // Hebrew
            return "CP1255";
        case 0x01:  // Arabic
        case 0x20:  // Urdu
        case 0x29:  // Farsi
            return "CP1256";
        case 0x25:  // Estonian
        case 0x26:  // Latvian
        case 0x27:  // Lithuanian
            return "CP1257";
        case 0x2a:  // Vietnamese
            return "CP1258";
        case 0x1e:  // Thai
            return "CP874";
        case 0x11:  // Japanese
            return "CP932";
        case 0x12:  // Korean
            return "CP949";
        case 0x04:  // Chinese: mainland and Singapore write GBK, Taiwan, Hong Kong and Macau Big5
            if (locale == 0x0804 || locale == 0x1004)
                return "CP936";
            return "CP950";
        default:
            return "CP1252";
    }
}

QByteArray TextCodec::charsetFromHtml(const QByteArray& head)
{
    // The markup is ASCII whatever the page's encoding is, so its bytes are read as they stand.
    const QByteArray bytes = head.left(kCharsetScanBytes + 512);
    static const QRegularExpression charsetInContent(QStringLiteral("charset\\s*=\\s*[\"']?([^\\s;\"']+)"),
                                                     QRegularExpression::CaseInsensitiveOption);
    MarkupLexer lexer(bytes);
    for (MarkupLexer::Token tag = lexer.next(); tag.kind != MarkupLexer::Kind::End; tag = lexer.next()) {
        if (tag.start >= kCharsetScanBytes)
            break;
        if (tag.kind != MarkupLexer::Kind::StartTag || tag.name != "meta")
            continue;
        QByteArray charset;
        QByteArray httpEquiv;
        QByteArray content;
        for (const MarkupLexer::Attribute& attribute : lexer.attributes(tag)) {
            const QByteArray value = attribute.value.trimmed();
            if (attribute.name == "charset" && charset.isEmpty())
                charset = value;
            else if (attribute.name == "http-equiv")
                httpEquiv = value.toLower();
            else if (attribute.name == "content")
                content = value;
        }
        if (!charset.isEmpty())
            return charset.toLower();
        if (httpEquiv == "content-type") {
            const QRegularExpressionMatch declared = charsetInContent.match(QString::fromLatin1(content));
            if (declared.hasMatch())
                return declared.captured(1).toLatin1().toLower();
        }
    }
    return QByteArray();
}

#include "MobiReader.h"

#include "EpubReader.h"
#include "MarkupLexer.h"
#include "MobiHeaderMetadata.h"

#include "TextCodec.h"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QtEndian>

#include <mobi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace {

struct MobiDataDeleter {
    void operator()(MOBIData* m) const { mobi_free(m); }
};
struct RawmlDeleter {
    void operator()(MOBIRawml* r) const { mobi_free_rawml(r); }
};
struct CStringDeleter {
    void operator()(char* s) const { free(s); }
};
using CString = std::unique_ptr<char, CStringDeleter>;

// libmobi's own names: the rebuilt HTML refers to images as resource00003.jpg and so on.
QString resourceName(size_t uid, const char* extension)
{
    return QStringLiteral("resource%1.%2").arg(uid, 5, 10, QLatin1Char('0')).arg(QLatin1String(extension));
}

bool isCp1252(const MOBIData* m)
{
    return m->mh && m->mh->text_encoding && *m->mh->text_encoding == MOBI_CP1252;
}

QString exthString(const MOBIData* m, const MOBIExthHeader* record)
{
    CString text(mobi_decode_exthstring(m, static_cast<const unsigned char*>(record->data), record->size));
    return text ? QString::fromUtf8(text.get()).trimmed() : QString();
}

}  // namespace

QList<QByteArray> MobiReader::splitAtPageBreaks(const QByteArray& html)
{
    QList<QByteArray> chunks;
    qsizetype from = 0;
    for (qsizetype at = 0;;) {
        // Page breaks are written <mbp:pagebreak/>, in any case.
        at = html.indexOf(':', at);
        if (at < 0)
            break;
        const qsizetype lt = at - 4;
        if (lt < 0 || html[lt] != '<' ||
            QByteArrayView(html.constData() + lt + 1, 3).compare("mbp", Qt::CaseInsensitive) != 0 ||
            QByteArrayView(html.constData() + at + 1, std::min<qsizetype>(9, html.size() - at - 1))
                    .compare("pagebreak", Qt::CaseInsensitive) != 0) {
            ++at;
            continue;
        }
        const qsizetype gt = html.indexOf('>', at);
        if (gt < 0)
            break;
        chunks.append(html.mid(from, lt - from));
        from = gt + 1;
        at = from;
    }
    chunks.append(html.mid(from));
    return chunks;
}

QByteArray MobiReader::plainTextToHtml(const QString& text)
{
    QString html;
    html.reserve(text.size() + text.size() / 8 + 64);
    html += QStringLiteral("<html><body><p>");
    int newlines = 0;
    for (qsizetype k = 0; k < text.size(); ++k) {
        const QChar c = text.at(k);
        if (c == u'\r')
            continue;
        if (c == u'\n') {
            ++newlines;
            continue;
        }
        if (newlines == 1)
            html += QStringLiteral("<br/>");
        else if (newlines > 1)
            html += QStringLiteral("</p>\n<p>");
        newlines = 0;
        if (c == u'<')
            html += QStringLiteral("&lt;");
        else if (c == u'>')
            html += QStringLiteral("&gt;");
        else if (c == u'&')
            html += QStringLiteral("&amp;");
        else
            html += c;
    }
    html += QStringLiteral("</p></body></html>");
    return html.toUtf8();
}

bool MobiReader::hasSaneRecordTable(const QByteArray& head, qint64 fileSize)
{
    constexpr int kHeaderSize = 78;
    if (head.size() < kHeaderSize || fileSize < kHeaderSize)
        return false;
    const auto* bytes = reinterpret_cast<const uchar*>(head.constData());
    const qint64 count = qFromBigEndian<quint16>(bytes + 76);
    const qint64 tableEnd = kHeaderSize + 8 * count;
    if (count == 0 || tableEnd > head.size() || tableEnd > fileSize)
        return false;
    qint64 previous = tableEnd;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 offset = qFromBigEndian<quint32>(bytes + kHeaderSize + 8 * i);
        if (offset < previous || offset > fileSize)
            return false;
        previous = offset;
    }
    return true;
}

namespace {

// --- MOBI 6 text read here -------------------------------------------------------------------
//
// A MOBI 6 book whose text is PalmDOC-compressed (or not compressed) is read here rather than
// through libmobi's reconstruction: its text records decompress one by one, and its links and
// pictures are rebuilt in a single pass over the text. For a big book this is several times
// faster than libmobi's whole-book reconstruction and needs no copies beyond the text itself.
// libmobi still reads the database, the headers and the metadata; every other kind of book
// (KF8, joint, Huffman-compressed) goes through its reconstruction.

constexpr size_t kMaxRecordText = 16 * 1024;  // PalmDOC records hold 4096 bytes; damaged ones may claim more

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Appends the PalmDOC-compressed record `in` to `out`. False on a back reference before the
// start of the record's text (a damaged record), whose text is then left as far as it went.
bool appendPalmDoc(const uchar* in, size_t size, QByteArray& out)
{
    const qsizetype start = out.size();
    out.resize(start + qsizetype(kMaxRecordText));
    char* const base = out.data() + start;
    char* o = base;
    char* const end = base + kMaxRecordText;
    bool intact = true;
    size_t i = 0;
    while (i < size && o < end) {
        const uchar c = in[i++];
        if (c >= 1 && c <= 8) {
            const size_t n = std::min<size_t>({c, size - i, size_t(end - o)});
            std::memcpy(o, in + i, n);
            o += n;
            i += n;
        } else if (c < 0x80) {
            *o++ = char(c);
        } else if (c >= 0xC0) {
            *o++ = ' ';
            if (o < end)
                *o++ = char(c ^ 0x80);
        } else {
            if (i >= size)
                break;
            const unsigned pair = (unsigned(c) << 8) | in[i++];
            const ptrdiff_t distance = (pair >> 3) & 0x7FF;
            const ptrdiff_t length = std::min<ptrdiff_t>(ptrdiff_t(pair & 7) + 3, end - o);
            if (distance == 0 || distance > o - base) {
                intact = false;
                break;
            }
            // The source may overlap what is being written: byte by byte, as the format means.
            for (ptrdiff_t k = 0; k < length; ++k, ++o)
                *o = *(o - distance);
        }
    }
    out.truncate(start + (o - base));
    return intact;
}

// The picture records, by libmobi's names for them ("resource00003.jpg" is the fourth picture),
// and the extension each got.
QHash<int, QByteArray> readPictures(const MOBIData* m, BookContent& book)
{
    QHash<int, QByteArray> extensions;
    if (!m->mh || !m->mh->image_index || *m->mh->image_index == MOBI_NOTSET)
        return extensions;
    const size_t first = *m->mh->image_index;
    size_t seq = 0;
    for (const MOBIPdbRecord* record = m->rec; record; record = record->next, ++seq) {
        if (seq < first || !record->data || record->size < 4)
            continue;
        const QByteArray magic(reinterpret_cast<const char*>(record->data), 4);
        QByteArray extension;
        if (magic.startsWith("\xFF\xD8\xFF"))
            extension = "jpg";
        else if (magic.startsWith("GIF8"))
            extension = "gif";
        else if (magic.startsWith("\x89PNG"))
            extension = "png";
        else if (magic.startsWith("BM"))
            extension = "bmp";
        else
            continue;
        const int uid = int(seq - first);
        extensions.insert(uid, extension);
        book.resources.insert(resourceName(size_t(uid), extension.constData()),
                              QByteArray(reinterpret_cast<const char*>(record->data), qsizetype(record->size)));
    }
    return extensions;
}

// The digits of an attribute value that starts at `at` (after '='), quoted or not; its end.
qsizetype attributeNumber(const QByteArray& text, qsizetype at, quint64& value)
{
    qsizetype k = at;
    while (k < text.size() && (text[k] == '"' || text[k] == '\''))
        ++k;
    value = 0;
    int digits = 0;
    while (k < text.size() && isDigit(text[k]) && digits < 12) {
        value = value * 10 + quint64(text[k] - '0');
        ++k;
        ++digits;
    }
    if (digits == 0)
        return -1;
    while (k < text.size() && (text[k] == '"' || text[k] == '\''))
        ++k;
    return k;
}

// The '<' of the tag that `at` lies in, looking back no further than a tag can reasonably be
// long (a hostile book must not make this quadratic); -1 when `at` is not inside a tag.
qsizetype tagStart(const QByteArray& text, qsizetype at)
{
    for (qsizetype k = at - 1; k >= 0 && k >= at - 4096; --k) {
        if (text[k] == '>')
            return -1;
        if (text[k] == '<')
            return k;
    }
    return -1;
}

// The '>' that ends the tag going on at `from`, looking no further than tagStart does; -1 if none.
qsizetype tagEnd(const QByteArray& text, qsizetype from)
{
    for (qsizetype k = from; k < text.size() && k < from + 4096; ++k) {
        if (text[k] == '<')
            return -1;
        if (text[k] == '>')
            return k;
    }
    return -1;
}

QByteArray anchorName(quint64 position)
{
    return QByteArray::number(position).rightJustified(10, '0');
}

// Rewrites filepos links as links to anchors placed at their targets, and recindex pictures as
// pictures named after their records, in one pass.
QByteArray rebuildLinks(const QByteArray& text, const QHash<int, QByteArray>& pictures,
                        const std::vector<qsizetype>& moreTargets = {})
{
    struct Edit {
        qsizetype from;
        qsizetype to;  // the bytes [from, to) are replaced by `with`
        QByteArray with;
    };
    std::vector<Edit> edits;
    std::vector<qsizetype> targets;
    static const QByteArrayView filepos("filepos=");
    static const QByteArrayView recindex("recindex=");
    for (qsizetype at = text.indexOf('='); at >= 0; at = text.indexOf('=', at + 1)) {
        if (at >= 7 && QByteArrayView(text.constData() + at - 7, 8).compare(filepos, Qt::CaseInsensitive) == 0 &&
            (at < 8 || !isDigit(text[at - 8]))) {
            quint64 value = 0;
            const qsizetype end = attributeNumber(text, at + 1, value);
            if (end < 0)
                continue;
            edits.push_back({at - 7, end, "href=\"#" + anchorName(value) + '"'});
            if (value < quint64(text.size()))
                targets.push_back(qsizetype(value));
        } else if (at >= 8 &&
                   QByteArrayView(text.constData() + at - 8, 9).compare(recindex, Qt::CaseInsensitive) == 0 &&
                   (at < 9 || text[at - 9] == ' ')) {
            quint64 value = 0;
            const qsizetype end = attributeNumber(text, at + 1, value);
            if (end < 0 || value == 0 || value > 65535)
                continue;
            const int uid = int(value) - 1;
            const auto picture = pictures.constFind(uid);
            if (picture == pictures.cend()) {
                // A picture whose record does not exist shows nothing, yet every one costs the
                // layout a lookup and a placeholder: a book can hold a hundred thousand.
                const qsizetype lt = tagStart(text, at);
                const qsizetype gt = lt < 0 ? -1 : tagEnd(text, end);
                if (gt > 0 && QByteArrayView(text.constData() + lt, std::min<qsizetype>(4, text.size() - lt))
                                      .compare("<img", Qt::CaseInsensitive) == 0) {
                    while (!edits.empty() && edits.back().from >= lt)
                        edits.pop_back();
                    edits.push_back({lt, gt + 1, {}});
                    at = gt;
                } else {
                    edits.push_back({at - 8, end, {}});
                }
                continue;
            }
            edits.push_back({at - 8, end, "src=\"" + resourceName(size_t(uid), picture->constData()).toLatin1() + '"'});
        }
    }
    for (const qsizetype target : moreTargets) {
        if (target >= 0 && target < text.size())
            targets.push_back(target);
    }
    // A target inside a tag moves to the tag's start, keeping its name for the links to it; the
    // backward look is bounded, so that a hostile book cannot make it quadratic.
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    struct Anchor {
        qsizetype at;
        qsizetype name;
    };
    std::vector<Anchor> anchors;
    anchors.reserve(targets.size());
    qsizetype previous = 0;
    for (const qsizetype target : targets) {
        // Back no further than the target before: each byte is looked at once.
        qsizetype at = target;
        for (qsizetype k = target - 1; k >= previous && k >= target - 4096; --k) {
            if (text[k] == '>')
                break;
            if (text[k] == '<') {
                at = k;
                break;
            }
        }
        anchors.push_back({at, target});
        previous = target;
    }
    std::stable_sort(anchors.begin(), anchors.end(), [](const Anchor& a, const Anchor& b) { return a.at < b.at; });
    QByteArray out;
    out.reserve(text.size() + qsizetype(targets.size()) * 24 + qsizetype(edits.size()) * 8);
    qsizetype from = 0;
    size_t e = 0;
    size_t t = 0;
    while (e < edits.size() || t < anchors.size()) {
        const bool anchorNext = t < anchors.size() && (e >= edits.size() || anchors[t].at <= edits[e].from);
        if (anchorNext) {
            const qsizetype at = std::max(anchors[t].at, from);
            out.append(text.constData() + from, at - from);
            out += "<a id=\"" + anchorName(quint64(anchors[t].name)) + "\"></a>";
            // Several links to one place inside a tag share its anchor position.
            from = at;
            ++t;
        } else {
            const Edit& edit = edits[e++];
            if (edit.from < from)
                continue;
            out.append(text.constData() + from, edit.from - from);
            out += edit.with;
            from = edit.to;
        }
    }
    out.append(text.constData() + from, text.size() - from);
    return out;
}

// The visible text of the element that `lexer` has just read the start tag `name` of, up to its
// end tag, white space folded.
QString elementText(MarkupLexer& lexer, const QByteArray& name)
{
    const QByteArrayView input = lexer.input();
    QByteArray text;
    for (MarkupLexer::Token token = lexer.next(); token.kind != MarkupLexer::Kind::End; token = lexer.next()) {
        if (token.kind == MarkupLexer::Kind::EndTag && token.name == name)
            break;
        if (token.kind == MarkupLexer::Kind::Text && text.size() < 1024)
            text += input.sliced(token.start, token.end - token.start);
    }
    return QString::fromUtf8(MarkupLexer::decodeEntities(text)).simplified();
}

// A MOBI 6 book's contents: the links of the page its guide names as the contents, or else its
// headings, whose places are added to `targets` for anchors to be put there. Positions are the
// text's bytes, as filepos links give them.
QVector<ContentsEntry> mobi6Contents(const QByteArray& text, std::vector<qsizetype>& targets)
{
    constexpr qsizetype kMaxEntries = 5000;
    const QString section = QStringLiteral("part00000.html#");
    QVector<ContentsEntry> contents;
    // The guide is in the text's head.
    const qsizetype headEnd = std::min<qsizetype>(text.size(), 64 * 1024);
    const qsizetype guide = QByteArrayView(text.constData(), headEnd).indexOf("<guide");
    quint64 tocAt = 0;
    bool hasToc = false;
    if (guide >= 0) {
        MarkupLexer lexer(QByteArrayView(text.constData(), headEnd));
        lexer.setPosition(guide);
        for (MarkupLexer::Token tag = lexer.next(); tag.kind != MarkupLexer::Kind::End; tag = lexer.next()) {
            if (tag.kind == MarkupLexer::Kind::EndTag && tag.name == "guide")
                break;
            if (tag.kind != MarkupLexer::Kind::StartTag || tag.name != "reference" ||
                lexer.attribute(tag, "type").toLower() != "toc")
                continue;
            bool ok = false;
            tocAt = lexer.attribute(tag, "filepos").trimmed().toULongLong(&ok);
            hasToc = ok && tocAt < quint64(text.size());
            break;
        }
    }
    if (hasToc) {
        // The contents page runs to the next page break.
        qsizetype end = text.indexOf("<mbp:pagebreak", qsizetype(tocAt) + 1);
        if (end < 0)
            end = text.size();
        end = std::min(end, qsizetype(tocAt) + 1024 * 1024);
        MarkupLexer lexer(QByteArrayView(text.constData() + tocAt, end - qsizetype(tocAt)));
        for (MarkupLexer::Token tag = lexer.next(); tag.kind != MarkupLexer::Kind::End && contents.size() < kMaxEntries;
             tag = lexer.next()) {
            if (tag.kind != MarkupLexer::Kind::StartTag || tag.name != "a" || tag.selfClosing)
                continue;
            bool ok = false;
            const quint64 target = lexer.attribute(tag, "filepos").trimmed().toULongLong(&ok);
            if (!ok || target >= quint64(text.size()))
                continue;
            const QString title = elementText(lexer, "a");
            if (!title.isEmpty())
                contents.append({title, section + QString::fromLatin1(anchorName(target)), 0});
        }
        if (!contents.isEmpty())
            return contents;
    }
    // No contents page: the headings, nested by their levels.
    MarkupLexer lexer(text);
    int topLevel = 6;
    std::vector<int> levels;
    for (MarkupLexer::Token tag = lexer.next(); tag.kind != MarkupLexer::Kind::End && contents.size() < kMaxEntries;
         tag = lexer.next()) {
        if (tag.kind != MarkupLexer::Kind::StartTag || tag.selfClosing || tag.name.size() != 2 || tag.name[0] != 'h' ||
            tag.name[1] < '1' || tag.name[1] > '3')
            continue;
        const qsizetype at = tag.start;
        const QString title = elementText(lexer, tag.name);
        if (title.isEmpty())
            continue;
        const int level = tag.name[1] - '1';
        topLevel = std::min(topLevel, level);
        levels.push_back(level);
        targets.push_back(at);
        contents.append({title, section + QString::fromLatin1(anchorName(quint64(at))), 0});
    }
    for (qsizetype i = 0; i < contents.size(); ++i)
        contents[i].depth = levels[size_t(i)] - topLevel;
    return contents;
}

// Null when the book is not one this path reads; then libmobi's reconstruction does.
std::optional<LoadStatus> readMobi6(std::unique_ptr<MOBIData, MobiDataDeleter>& handle, BookContent& book)
{
    const MOBIData* m = handle.get();
    if (!m->rh || !m->mh || mobi_is_hybrid(m) || mobi_is_kf8(m))
        return std::nullopt;
    const uint16_t compression = m->rh->compression_type;
    if (compression != 1 && compression != 2)
        return std::nullopt;
    const size_t count = m->rh->text_record_count;
    const uint16_t flags = m->mh->extra_flags ? *m->mh->extra_flags : 0;
    QByteArray text;
    text.reserve(qsizetype(std::min<size_t>(m->rh->text_length, count * 4096 + 4096)));
    size_t seq = 0;
    for (const MOBIPdbRecord* record = m->rec; record && seq <= count; record = record->next, ++seq) {
        if (seq == 0)
            continue;
        if (!record->data)
            return LoadStatus::Damaged;
        size_t size = record->size;
        if (flags) {
            const size_t extra = mobi_get_record_extrasize(record, flags);
            if (extra == MOBI_NOTSET || extra > size)
                return std::nullopt;
            size -= extra;
        }
        if (compression == 1)
            text.append(reinterpret_cast<const char*>(record->data), qsizetype(std::min(size, kMaxRecordText)));
        else if (!appendPalmDoc(record->data, size, text))
            qCDebug(lcEngine) << "text record" << seq << "is damaged";
    }
    if (text.isEmpty())
        return LoadStatus::Damaged;
    const QHash<int, QByteArray> pictures = readPictures(m, book);
    const bool cp1252 = isCp1252(m);
    // Everything is out of libmobi's records now: they go before the text is rebuilt.
    handle.reset();
    std::vector<qsizetype> headings;
    book.contents = mobi6Contents(text, headings);
    text = rebuildLinks(text, pictures, headings);
    // An old book in Windows-1252 is turned into UTF-8 like every other.
    if (cp1252 && !TextCodec::isValidUtf8(text))
        text = TextCodec::decode(text, "CP1252").toUtf8();
    BookSection section(QStringLiteral("part00000.html"), std::move(text));
    section.breakTag = "mbp:pagebreak";
    book.sections.append(std::move(section));
    return LoadStatus::Ok;
}

// Reads the book's markup through libmobi's reconstruction: KF8 parts with their style sheets,
// or the MOBI 6 text with its links rebuilt.
LoadStatus readMarkup(const MOBIData* m, BookContent& book)
{
    // With its contents index (the NCX libmobi builds from it) where that reads; a damaged index
    // costs the contents only.
    std::unique_ptr<MOBIRawml, RawmlDeleter> rawml(mobi_init_rawml(m));
    if (!rawml || mobi_parse_rawml_opt(rawml.get(), m, true, false, true) != MOBI_SUCCESS) {
        rawml.reset(mobi_init_rawml(m));
        if (!rawml || mobi_parse_rawml_opt(rawml.get(), m, false, false, true) != MOBI_SUCCESS)
            return LoadStatus::Damaged;
    }

    const bool kf8 = mobi_is_rawml_kf8(rawml.get());
    auto textOf = [m](const MOBIPart* part) {
        QByteArray bytes(reinterpret_cast<const char*>(part->data), qsizetype(part->size));
        // libmobi hands out UTF-8; an old cp1252 book whose text it left alone is decoded here.
        if (isCp1252(m) && !TextCodec::isValidUtf8(bytes))
            bytes = TextCodec::decode(bytes, "CP1252").toUtf8();
        return bytes;
    };
    for (const MOBIPart* part = rawml->markup; part; part = part->next) {
        if (part->type != T_HTML || !part->data)
            continue;
        const QString name = QStringLiteral("part%1.html").arg(part->uid, 5, 10, QLatin1Char('0'));
        const QByteArray text = textOf(part);
        if (kf8) {
            book.sections.append({name, text});
        } else {
            for (const QByteArray& chunk : MobiReader::splitAtPageBreaks(text))
                book.sections.append({name, chunk});
        }
    }
    if (book.sections.isEmpty() && rawml->flow && rawml->flow->data) {
        // No markup parts (an old text-only book): the main flow is the text.
        for (const QByteArray& chunk : MobiReader::splitAtPageBreaks(textOf(rawml->flow)))
            book.sections.append({QStringLiteral("part00000.html"), chunk});
    }
    for (const MOBIPart* part = rawml->flow; part; part = part->next) {
        if (part->uid == 0 || !part->data || (part->type != T_CSS && part->type != T_SVG))
            continue;
        const MOBIFileMeta meta = mobi_get_filemeta_by_type(part->type);
        book.resources.insert(
            QStringLiteral("flow%1.%2").arg(part->uid, 5, 10, QLatin1Char('0')).arg(QLatin1String(meta.extension)),
            QByteArray(reinterpret_cast<const char*>(part->data), qsizetype(part->size)));
    }
    for (const MOBIPart* part = rawml->resources; part; part = part->next) {
        if (!part->data)
            continue;
        if (part->type == T_NCX && book.contents.isEmpty()) {
            book.contents = EpubReader::contentsFromNcx(
                QByteArray(reinterpret_cast<const char*>(part->data), qsizetype(part->size)),
                QStringLiteral("toc.ncx"));
            continue;
        }
        const MOBIFileMeta meta = mobi_get_filemeta_by_type(part->type);
        book.resources.insert(resourceName(part->uid, meta.extension),
                              QByteArray(reinterpret_cast<const char*>(part->data), qsizetype(part->size)));
    }
    return book.sections.isEmpty() ? LoadStatus::Damaged : LoadStatus::Ok;
}

// A plain PalmDOC text: no markup, no header that names its encoding (Windows-1252 in practice).
LoadStatus readPlainText(const MOBIData* m, BookContent& book)
{
    const size_t maxSize = mobi_get_text_maxsize(m);
    if (maxSize == 0 || maxSize > size_t(512) * 1024 * 1024)
        return LoadStatus::Damaged;
    QByteArray bytes(qsizetype(maxSize) + 1, Qt::Uninitialized);
    size_t length = maxSize;
    if (mobi_get_rawml(m, bytes.data(), &length) != MOBI_SUCCESS)
        return LoadStatus::Damaged;
    bytes.truncate(qsizetype(std::min(length, maxSize)));
    const QString text = TextCodec::isValidUtf8(bytes) ? QString::fromUtf8(bytes) : TextCodec::decode(bytes, "CP1252");
    book.sections.append({QStringLiteral("part00000.html"), MobiReader::plainTextToHtml(text)});
    return LoadStatus::Ok;
}

}  // namespace

LoadStatus MobiReader::read(const QString& path, BookContent& book)
{
    QByteArray head;
    qint64 fileSize = 0;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return LoadStatus::CannotRead;
        fileSize = file.size();
        head = file.read(78 + 8 * 65536);
    }
    if (!hasSaneRecordTable(head, fileSize)) {
        qCDebug(lcEngine) << "the record table of" << path << "is damaged";
        return LoadStatus::Damaged;
    }
    const bool plainText = head.mid(60, 8) == "TEXtREAd";

    FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return LoadStatus::CannotRead;
    std::unique_ptr<MOBIData, MobiDataDeleter> m(mobi_init());
    if (!m) {
        std::fclose(file);
        return LoadStatus::Damaged;
    }
    const MOBI_RET loaded = mobi_load_file(m.get(), file);
    std::fclose(file);
    if (loaded != MOBI_SUCCESS) {
        qCDebug(lcEngine) << "libmobi could not load" << path << loaded;
        return LoadStatus::Damaged;
    }
    if (mobi_is_encrypted(m.get()))
        return LoadStatus::Drm;

    // The metadata first: the MOBI 6 reading below frees libmobi's records as soon as it can.
    CString title(mobi_meta_get_title(m.get()));
    if (title && *title.get())
        book.properties.insert(QStringLiteral("doc.title"), QString::fromUtf8(title.get()).trimmed());
    // The language (EXTH 524, else the header's locale), for hyphenation.
    CString language(mobi_meta_get_language(m.get()));
    if (language && *language.get())
        book.properties.insert(QStringLiteral("doc.language"), QString::fromUtf8(language.get()).trimmed().left(32));
    QStringList authors;
    for (const MOBIExthHeader* record = m->eh; record; record = record->next) {
        if (record->tag == EXTH_AUTHOR && record->data && record->size > 0) {
            const QString author = exthString(m.get(), record);
            if (!author.isEmpty())
                authors.append(author);
        }
    }
    book.properties.insert(QStringLiteral("doc.authors"), authors.join(QStringLiteral(" & ")));
    LoadStatus status = LoadStatus::Damaged;
    if (plainText) {
        status = readPlainText(m.get(), book);
    } else if (const std::optional<LoadStatus> mobi6 = readMobi6(m, book)) {
        status = *mobi6;
    } else {
        status = readMarkup(m.get(), book);
    }
    if (status != LoadStatus::Ok && !plainText && m && mobi_is_hybrid(m.get())) {
        // A joint book whose KF8 half is damaged still has its MOBI 6 half.
        qCDebug(lcEngine) << "the KF8 part of" << path << "is damaged; reading its MOBI 6 part";
        const QHash<QString, QString> properties = book.properties;
        book = BookContent();
        book.properties = properties;
        if (mobi_remove_hybrid_part(m.get(), true) == MOBI_SUCCESS)
            status = readMarkup(m.get(), book);
    }
    if (status != LoadStatus::Ok) {
        qCDebug(lcEngine) << "libmobi could not parse the text of" << path;
        return status;
    }
    // What libmobi does not hand over (publisher, ISBN, date, contributor, rights), read with the
    // book rather than after it.
    MobiHeaderMetadata::ReadMobiExthProperties(path, book.properties);

    return book.sections.isEmpty() ? LoadStatus::Damaged : LoadStatus::Ok;
}

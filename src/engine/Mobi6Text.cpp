#include "Mobi6Text.h"

#include "SectionMaker.h"
#include "MarkupLexer.h"
#include "MobiReader.h"
#include "TextCodec.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace {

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
        book.resources.insert(MobiReader::resourceName(size_t(uid), extension.constData()),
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
// pictures named after their records. What is to change is found in one pass over the text; the
// text is then written out with the changes in parts, as the layout takes it, so that the whole
// book is never held twice.
class LinkWriter {
public:
    LinkWriter(const QByteArray& text, const QHash<int, QByteArray>& pictures, const std::vector<qsizetype>& moreTargets);
    // The text from where the last part ended up to `until` (a place in the text as read), changed.
    QByteArray part(qsizetype until);
    qsizetype position() const { return m_from; }

private:
    struct Edit {
        qsizetype from;
        qsizetype to;  // the bytes [from, to) are replaced by `with`
        QByteArray with;
    };
    struct Anchor {
        qsizetype at;
        qsizetype name;
    };
    const QByteArray& m_text;
    std::vector<Edit> m_edits;
    std::vector<Anchor> m_anchors;
    qsizetype m_from = 0;
    size_t m_e = 0;
    size_t m_t = 0;
};

LinkWriter::LinkWriter(const QByteArray& text, const QHash<int, QByteArray>& pictures,
                       const std::vector<qsizetype>& moreTargets)
    : m_text(text)
{
    std::vector<Edit>& edits = m_edits;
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
            edits.push_back({at - 8, end, "src=\"" + MobiReader::resourceName(size_t(uid), picture->constData()).toLatin1() + '"'});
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
    std::vector<Anchor>& anchors = m_anchors;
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
}

QByteArray LinkWriter::part(qsizetype until)
{
    const QByteArray& text = m_text;
    until = std::clamp<qsizetype>(until, 0, text.size());
    const bool last = until == text.size();
    QByteArray out;
    out.reserve(std::max<qsizetype>(0, until - m_from) + 1024);
    // The changes in the order a single pass over the whole text makes them, up to `until`: the
    // parts put together are that pass's text.
    while (m_e < m_edits.size() || m_t < m_anchors.size()) {
        const bool anchorNext =
            m_t < m_anchors.size() && (m_e >= m_edits.size() || m_anchors[m_t].at <= m_edits[m_e].from);
        if (!last && (anchorNext ? m_anchors[m_t].at : m_edits[m_e].from) >= until)
            break;
        if (anchorNext) {
            const qsizetype at = std::max(m_anchors[m_t].at, m_from);
            out.append(text.constData() + m_from, at - m_from);
            out += "<a id=\"" + anchorName(quint64(m_anchors[m_t].name)) + "\"></a>";
            // Several links to one place inside a tag share its anchor position.
            m_from = at;
            ++m_t;
        } else {
            const Edit& edit = m_edits[m_e++];
            if (edit.from < m_from)
                continue;
            out.append(text.constData() + m_from, edit.from - m_from);
            out += edit.with;
            m_from = edit.to;
        }
    }
    if (until > m_from) {
        out.append(text.constData() + m_from, until - m_from);
        m_from = until;
    }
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

// Where the text's page breaks (<mbp:pagebreak/>, in any case) start.
std::vector<qsizetype> pageBreaks(const QByteArray& text)
{
    std::vector<qsizetype> breaks;
    static const QByteArrayView name("mbp:pagebreak");
    for (qsizetype at = text.indexOf(':'); at >= 0; at = text.indexOf(':', at + 1)) {
        const qsizetype lt = at - 4;
        if (lt >= 0 && text[lt] == '<' && text.size() - lt - 1 >= name.size() &&
            QByteArrayView(text.constData() + lt + 1, name.size()).compare(name, Qt::CaseInsensitive) == 0)
            breaks.push_back(lt);
    }
    return breaks;
}

// Gives the pages of `text` from `released` up to `upTo` back to the system (whole pages only,
// and only those of a big text): the text is read once, front to back, while the sections made
// of it take their place. The bytes read as zeros afterwards; `released` moves to where the
// pages given back end.
void releaseBefore(QByteArray& text, qsizetype& released, qsizetype upTo)
{
    static const auto page = quintptr(sysconf(_SC_PAGESIZE));
    constexpr qsizetype kLeast = 1024 * 1024;
    if (text.size() < kLeast || upTo - released < kLeast || page == 0 || (page & (page - 1)) != 0)
        return;
    char* const base = text.data();  // the text's own buffer: nobody shares it
    const quintptr start = (reinterpret_cast<quintptr>(base + released) + page - 1) & ~(page - 1);
    const quintptr end = reinterpret_cast<quintptr>(base + upTo) & ~(page - 1);
    if (end <= start)
        return;
    madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    released = qsizetype(end - reinterpret_cast<quintptr>(base));
}

}  // namespace

std::optional<LoadStatus> Mobi6Text::read(std::unique_ptr<MOBIData, MobiDataDeleter>& handle, BookContent& book)
{
    MOBIData* m = handle.get();
    if (!m->rh || !m->mh || mobi_is_hybrid(m) || mobi_is_kf8(m))
        return std::nullopt;
    const uint16_t compression = m->rh->compression_type;
    if (compression != 1 && compression != 2)
        return std::nullopt;
    const size_t count = m->rh->text_record_count;
    const uint16_t flags = m->mh->extra_flags ? *m->mh->extra_flags : 0;
    // The records' text sizes first: a book this path cannot read still has all its records for
    // libmobi's reconstruction.
    std::vector<size_t> sizes;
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
        sizes.push_back(size);
    }
    QByteArray text;
    // Room for the last record's whole buffer too: the text never grows by reallocation, which
    // would hold it twice for a moment and leave it half as big again.
    text.reserve(qsizetype(std::min<size_t>(m->rh->text_length, count * 4096 + 4096) + kMaxRecordText));
    seq = 0;
    for (MOBIPdbRecord* record = m->rec; record && seq <= count; record = record->next, ++seq) {
        if (seq == 0)
            continue;
        const size_t size = sizes[seq - 1];
        if (compression == 1)
            text.append(reinterpret_cast<const char*>(record->data), qsizetype(std::min(size, kMaxRecordText)));
        else if (!appendPalmDoc(record->data, size, text))
            qCDebug(lcEngine) << "text record" << seq << "is damaged";
        // Each record goes once read (libmobi frees its records' data with free(), and skips
        // none): a big book's compressed text is not held beside its text.
        std::free(record->data);
        record->data = nullptr;
        record->size = 0;
    }
    if (text.isEmpty())
        return LoadStatus::Damaged;
    const QHash<int, QByteArray> pictures = readPictures(m, book);
    const bool cp1252 = MobiReader::isCp1252(m);
    // Everything is out of libmobi's records now: they go before the text is rebuilt.
    handle.reset();
    std::vector<qsizetype> headings;
    book.contents = mobi6Contents(text, headings);
    // An old book in Windows-1252 is turned into UTF-8 like every other (a byte is a character:
    // each part is decoded on its own).
    const bool decode = cp1252 && !TextCodec::isValidUtf8(text);
    LinkWriter writer(text, pictures, headings);
    // The text goes to the layout in parts that end before a page break, where the layout would
    // cut it anyway.
    const std::vector<qsizetype> breaks = pageBreaks(text);
    size_t nextBreak = 0;
    bool done = false;
    qsizetype released = 0;
    SectionMaker::Run run;
    run.path = QStringLiteral("part00000.html");
    run.breakTag = "mbp:pagebreak";
    run.language = book.properties.value(QStringLiteral("doc.language"));
    run.pack = SectionMaker::packs(text.size());
    run.textsContinue = true;
    SectionMaker::appendSections(book.sections, run, [&](QByteArray& part) {
        if (done)
            return false;
        qsizetype until = text.size();
        while (nextBreak < breaks.size()) {
            const qsizetype at = breaks[nextBreak++];
            if (at - writer.position() >= kPartBytes) {
                until = at;
                break;
            }
        }
        part = writer.part(until);
        done = until >= text.size();
        releaseBefore(text, released, writer.position());
        if (decode)
            part = TextCodec::decode(part, "CP1252").toUtf8();
        return true;
    });
    return LoadStatus::Ok;
}

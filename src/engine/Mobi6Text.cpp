#include "Mobi6Text.h"

#include "SectionMaker.h"
#include "MarkupLexer.h"
#include "MobiContents.h"
#include "MobiLinkWriter.h"
#include "MobiReader.h"
#include "TextCodec.h"

#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cstdlib>
#include <cstring>
#include <utility>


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

// The records read are many small blocks, freed one by one in the reading thread's arena, which
// the allocator keeps for itself unless told to give their pages back: they would stay beside the
// sections made of them for as long as the program runs.
constexpr size_t kTrimRecords = 256;  // a megabyte of text

void releaseFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Where the first page break at or after `from` starts in `text`, or -1 if none is there yet.
qsizetype pageBreakFrom(const QByteArray& text, qsizetype from)
{
    static const QByteArrayView name("mbp:pagebreak");
    for (qsizetype at = text.indexOf(':', from + 4); at >= 0; at = text.indexOf(':', at + 1)) {
        const qsizetype lt = at - 4;
        if (text[lt] == '<' && text.size() - lt - 1 >= name.size() &&
            QByteArrayView(text.constData() + lt + 1, name.size()).compare(name, Qt::CaseInsensitive) == 0)
            return lt;
    }
    return -1;
}

// What the first pass over a MOBI 6 text finds, a record at a time, without holding the text:
// where its links lead, where its page breaks are, its contents page, and whether it is UTF-8.
// It holds a window of the text, the bytes not looked at yet and a few before them, and
// whatever part of the text is still wanted whole (the head, the first part, the contents page).
class TextScan {
public:
    explicit TextScan(bool checksUtf8) : m_checksUtf8(checksUtf8) {}

    // The text read so far from `start()` on; records are appended to it.
    QByteArray& window() { return m_window; }
    qsizetype start() const { return m_start; }
    qsizetype end() const { return m_start + m_window.size(); }
    // Looks at the bytes appended since the last call (all of them when `last`), and lets go of
    // those before `keepFrom` that are not needed any more.
    void advance(bool last, qsizetype keepFrom);

    std::vector<qsizetype> targets;  // filepos values, in the order the links come
    std::vector<qsizetype> breaks;   // where each page break's '<' is
    bool validUtf8 = true;

private:
    static constexpr qsizetype kLookAhead = 64;  // more than an attribute or a page break takes
    static constexpr qsizetype kLookBack = 16;
    QByteArray m_window;
    qsizetype m_start = 0;
    qsizetype m_scanned = 0;
    qsizetype m_validated = 0;
    bool m_checksUtf8;
};

void TextScan::advance(bool last, qsizetype keepFrom)
{
    const QByteArray& w = m_window;
    const qsizetype to = last ? end() : std::max(m_scanned, end() - kLookAhead);
    static const QByteArrayView filepos("filepos=");
    for (qsizetype at = w.indexOf('=', m_scanned - m_start); at >= 0 && at + m_start < to; at = w.indexOf('=', at + 1)) {
        if (at >= 7 && QByteArrayView(w.constData() + at - 7, 8).compare(filepos, Qt::CaseInsensitive) == 0 &&
            (at < 8 || !isDigit(w[at - 8]))) {
            quint64 value = 0;
            if (MobiLinkWriter::attributeNumber(w, at + 1, value) >= 0)
                targets.push_back(qsizetype(std::min<quint64>(value, quint64(1) << 62)));
        }
    }
    static const QByteArrayView name("mbp:pagebreak");
    for (qsizetype at = w.indexOf(':', std::max<qsizetype>(0, m_scanned - m_start)); at >= 0 && at + m_start < to;
         at = w.indexOf(':', at + 1)) {
        const qsizetype lt = at - 4;
        if (lt >= 0 && w[lt] == '<' && w.size() - lt - 1 >= name.size() &&
            QByteArrayView(w.constData() + lt + 1, name.size()).compare(name, Qt::CaseInsensitive) == 0)
            breaks.push_back(m_start + lt);
    }
    m_scanned = to;
    if (m_checksUtf8 && validUtf8) {
        // Up to the last ASCII byte: a character is never cut in two.
        qsizetype until = w.size();
        while (!last && until > m_validated - m_start && uchar(w[until - 1]) >= 0x80)
            --until;
        const qsizetype from = m_validated - m_start;
        if (until > from) {
            validUtf8 = TextCodec::isValidUtf8(w.mid(from, until - from));
            m_validated = m_start + until;
        }
    }
    qsizetype keep = std::min(keepFrom, m_scanned - kLookBack);
    if (m_checksUtf8 && validUtf8)
        keep = std::min(keep, m_validated);
    if (keep > m_start) {
        m_window.remove(0, keep - m_start);
        m_start = keep;
    }
}

// The text of a MOBI 6 book's records as they are read again from its file, front to back, a
// part at a time.
class RecordText {
public:
    RecordText(QFile& file, std::vector<quint32> offsets, std::vector<size_t> sizes, bool compressed)
        : m_file(file), m_offsets(std::move(offsets)), m_sizes(std::move(sizes)), m_compressed(compressed)
    {
    }
    // The text from where the last call ended up to `until`.
    QByteArray upTo(qsizetype until);

private:
    QFile& m_file;
    std::vector<quint32> m_offsets;
    std::vector<size_t> m_sizes;
    bool m_compressed;
    size_t m_next = 0;
    QByteArray m_text;  // from m_start on
    qsizetype m_start = 0;
};

QByteArray RecordText::upTo(qsizetype until)
{
    while (m_start + m_text.size() < until && m_next < m_offsets.size()) {
        const size_t i = m_next++;
        QByteArray record;
        if (m_file.seek(m_offsets[i]))
            record = m_file.read(qint64(m_sizes[i]));
        if (!m_compressed)
            m_text.append(record.constData(), std::min(record.size(), qsizetype(kMaxRecordText)));
        else
            appendPalmDoc(reinterpret_cast<const uchar*>(record.constData()), size_t(record.size()), m_text);
    }
    const qsizetype n = std::clamp<qsizetype>(until - m_start, 0, m_text.size());
    QByteArray part = m_text.first(n);
    m_text.remove(0, n);
    m_start += n;
    return part;
}

}  // namespace

std::optional<LoadStatus> Mobi6Text::read(std::unique_ptr<MOBIData, MobiDataDeleter>& handle, BookContent& book,
                                          const QString& path, const FirstPartSink& firstPart)
{
    MOBIData* m = handle.get();
    if (!m->rh || !m->mh || mobi_is_hybrid(m) || mobi_is_kf8(m))
        return std::nullopt;
    const uint16_t compression = m->rh->compression_type;
    if (compression != 1 && compression != 2)
        return std::nullopt;
    // The text is read twice: once here from libmobi's records, for what the whole text must be
    // seen for first (where its links lead, its page breaks), and then from the file a part at a
    // time as the layout takes it. It is never held whole.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const size_t count = m->rh->text_record_count;
    const uint16_t flags = m->mh->extra_flags ? *m->mh->extra_flags : 0;
    // The records' text sizes first: a book this path cannot read still has all its records for
    // libmobi's reconstruction.
    std::vector<size_t> sizes;
    std::vector<quint32> offsets;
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
        offsets.push_back(record->offset);
    }
    const QHash<int, QByteArray> pictures = readPictures(m, book);
    const bool cp1252 = MobiReader::isCp1252(m);
    const QString language = book.properties.value(QStringLiteral("doc.language"));
    // A big book shows its first part while the rest is read: the text up to the first page
    // break past kPartBytes, where the whole book's first part ends too, or before a tag when no
    // page break comes soon enough.
    bool firstPartDue = firstPart && qint64(m->rh->text_length) > kMinFirstPartBookBytes;
    qsizetype breakSearchedTo = kPartBytes;
    auto offerFirstPart = [&](const QByteArray& text) {
        qsizetype until = pageBreakFrom(text, breakSearchedTo);
        breakSearchedTo = std::max(breakSearchedTo, text.size() - 32);
        if (until < 0 && text.size() < kMaxFirstPartBytes)
            return;
        if (until < 0)
            until = std::max<qsizetype>(0, text.lastIndexOf('<'));
        firstPartDue = false;
        const QByteArray head = text.first(until);
        MobiLinkWriter writer(head, pictures, {});
        QByteArray part = writer.part(head.size());
        if (cp1252 && !TextCodec::isValidUtf8(part))
            part = TextCodec::decode(part, "CP1252").toUtf8();
        BookContent first;
        first.properties = book.properties;
        first.resources = book.resources;
        SectionMaker::Run run;
        run.path = QStringLiteral("part00000.html");
        run.breakTag = "mbp:pagebreak";
        run.language = language;
        SectionMaker::appendSections(first.sections, run, [&part](QByteArray& text) {
            if (part.isNull())
                return false;
            text = std::exchange(part, QByteArray());
            return true;
        });
        qCDebug(lcEngine) << "the first part of the book," << head.size() << "bytes, is ready";
        if (!first.sections.isEmpty())
            firstPart(std::move(first));
    };

    // The first pass. The text's head (where the guide is) and first part are held whole until
    // they are read, and so is the contents page the guide names.
    constexpr qsizetype kHeadBytes = 64 * 1024;
    constexpr qsizetype kMaxTocBytes = 1024 * 1024;
    TextScan scan(cp1252);
    bool headRead = false;
    qsizetype tocAt = -1;
    qsizetype tocSearchedTo = -1;
    QByteArray tocPage;
    bool tocRead = false;
    const qsizetype claimedLength = qsizetype(std::min<size_t>(m->rh->text_length, count * 4096 + 4096));
    seq = 0;
    for (MOBIPdbRecord* record = m->rec; record && seq <= count; record = record->next, ++seq) {
        if (seq == 0)
            continue;
        const size_t size = sizes[seq - 1];
        QByteArray& text = scan.window();
        if (compression == 1)
            text.append(reinterpret_cast<const char*>(record->data), qsizetype(std::min(size, kMaxRecordText)));
        else if (!appendPalmDoc(record->data, size, text))
            qCDebug(lcEngine) << "text record" << seq << "is damaged";
        // Each record goes once read (libmobi frees its records' data with free(), and skips
        // none): the second pass reads them from the file.
        std::free(record->data);
        record->data = nullptr;
        record->size = 0;
        const bool last = seq == count || !record->next;
        if (seq % kTrimRecords == 0)
            releaseFreedMemory();
        if (firstPartDue && text.size() >= kPartBytes)
            offerFirstPart(text);
        if (!headRead && (scan.end() >= kHeadBytes || last)) {
            headRead = true;
            tocAt = MobiContents::tocPosition(text, std::max(claimedLength, scan.end()));
            tocSearchedTo = tocAt + 1;
        }
        if (tocAt >= 0 && !tocRead && scan.end() > tocAt) {
            // The contents page runs to the next page break, 1 MB at most.
            const qsizetype from = std::max(tocSearchedTo, scan.start());
            qsizetype pageEnd = text.indexOf("<mbp:pagebreak", from - scan.start());
            pageEnd = pageEnd < 0 ? -1 : pageEnd + scan.start();
            tocSearchedTo = std::max(tocSearchedTo, scan.end() - 16);
            if (pageEnd < 0 && (last || scan.end() - tocAt >= kMaxTocBytes))
                pageEnd = scan.end();
            if (pageEnd >= 0) {
                pageEnd = std::min(pageEnd, tocAt + kMaxTocBytes);
                tocPage = text.mid(tocAt - scan.start(), pageEnd - tocAt);
                tocRead = true;
            }
        }
        qsizetype keepFrom = scan.end();
        if (firstPartDue || !headRead)
            keepFrom = 0;
        else if (tocAt >= 0 && !tocRead)
            keepFrom = tocAt;
        scan.advance(last, keepFrom);
    }
    const qsizetype total = scan.end();
    if (total == 0)
        return LoadStatus::Damaged;
    // Everything is out of libmobi's records now.
    handle.reset();
    scan.window() = QByteArray();
    releaseFreedMemory();
    // The places links lead to, each once.
    std::vector<qsizetype>& targets = scan.targets;
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    targets.erase(std::lower_bound(targets.begin(), targets.end(), total), targets.end());
    // The contents: the contents page's links, or else the headings, found part by part.
    if (tocRead)
        book.contents = MobiContents::tocEntries(tocPage, total);
    tocPage = QByteArray();
    const bool headings = book.contents.isEmpty();
    QVector<ContentsEntry> headingEntries;
    std::vector<int> levels;
    // An old book in Windows-1252 is turned into UTF-8 like every other (a byte is a character:
    // each part is decoded on its own).
    const bool decode = cp1252 && !scan.validUtf8;

    // The second pass: the text goes to the layout in parts that end before a page break, where
    // the layout would cut it anyway, each with its links rewritten and its anchors put in.
    RecordText records(file, std::move(offsets), std::move(sizes), compression == 2);
    const std::vector<qsizetype>& breaks = scan.breaks;
    size_t nextBreak = 0;
    size_t nextTarget = 0;
    qsizetype from = 0;
    SectionMaker::Run run;
    run.path = QStringLiteral("part00000.html");
    run.breakTag = "mbp:pagebreak";
    run.language = language;
    run.pack = SectionMaker::packs(total);
    run.textsContinue = true;
    SectionMaker::appendSections(book.sections, run, [&](QByteArray& part) {
        if (from >= total)
            return false;
        qsizetype until = total;
        while (nextBreak < breaks.size()) {
            const qsizetype at = breaks[nextBreak++];
            if (at - from >= kPartBytes) {
                until = at;
                break;
            }
        }
        const QByteArray raw = records.upTo(until);
        std::vector<qsizetype> partTargets;
        for (; nextTarget < targets.size() && targets[nextTarget] < until; ++nextTarget)
            partTargets.push_back(targets[nextTarget] - from);
        if (headings)
            MobiContents::appendHeadings(raw, from, headingEntries, levels, partTargets);
        MobiLinkWriter writer(raw, pictures, partTargets, from, false);
        part = writer.part(raw.size());
        from = until;
        if (decode)
            part = TextCodec::decode(part, "CP1252").toUtf8();
        return true;
    });
    if (headings) {
        MobiContents::nestHeadings(headingEntries, levels);
        book.contents = std::move(headingEntries);
    }
    return LoadStatus::Ok;
}

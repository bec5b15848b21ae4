/*
 * Reads a MOBI or PalmDOC file into a BookContent: sections, resources, contents and properties.
 * MobiReader::read checks the record table itself, loads the file with libmobi, turns encrypted
 * books away and takes the metadata. The text then comes from readPlainText, Mobi6Text or
 * readMarkup, and a joint book that fails gets a second try with its KF8 half removed. The static
 * helpers cut text at page breaks, name resources and turn plain text into HTML. Properties from
 * the raw EXTH records are added last, once the text has been read.
 */
#include "MobiReader.h"

#include "EpubReader.h"
#include "Mobi6Text.h"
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

struct RawmlDeleter {
    void operator()(MOBIRawml* r) const { mobi_free_rawml(r); }
};
// libmobi allocates the strings it returns with malloc, so they must go back through free, not
// delete.
struct CStringDeleter {
    void operator()(char* s) const { free(s); }
};
using CString = std::unique_ptr<char, CStringDeleter>;

// Gives an empty string when libmobi cannot decode the record, so callers need to test for
// emptiness only.
QString exthString(const MOBIData* m, const MOBIExthHeader* record)
{
    CString text(mobi_decode_exthstring(m, static_cast<const unsigned char*>(record->data), record->size));
    return text ? QString::fromUtf8(text.get()).trimmed() : QString();
}

}  // namespace

QString MobiReader::resourceName(size_t uid, const char* extension)
{
    // The number is padded to five digits: uid 7 with "jpg" gives resource00007.jpg.
    // MobiLinkWriter calls this too for the src of a picture, where recindex 8 means uid 7, so
    // links and stored resources agree as long as both use this method.
    return QStringLiteral("resource%1.%2").arg(uid, 5, 10, QLatin1Char('0')).arg(QLatin1String(extension));
}

bool MobiReader::isCp1252(const MOBIData* m)
{
    // Both the header and its encoding field are pointers that may be null; a book lacking either
    // counts as not cp1252.
    return m->mh && m->mh->text_encoding && *m->mh->text_encoding == MOBI_CP1252;
}

QList<QByteArray> MobiReader::splitAtPageBreaks(const QByteArray& html)
{
    // A text with n page breaks gives n + 1 chunks, some of them possibly empty: two breaks side
    // by side have an empty chunk between them. A text without breaks comes back as one chunk.
    QList<QByteArray> chunks;
    qsizetype from = 0;
    for (qsizetype at = 0;;) {
        // Page breaks are written <mbp:pagebreak/>, in any case.
        at = html.indexOf(':', at);
        if (at < 0)
            break;
        // The search goes from colon to colon; in <mbp:pagebreak/> the '<' stands four bytes
        // before it. A colon nearer than that to the start of the text cannot belong to a break.
        const qsizetype lt = at - 4;
        if (lt < 0 || html[lt] != '<' ||
            QByteArrayView(html.constData() + lt + 1, 3).compare("mbp", Qt::CaseInsensitive) != 0 ||
            QByteArrayView(html.constData() + at + 1, std::min<qsizetype>(9, html.size() - at - 1))
                    .compare("pagebreak", Qt::CaseInsensitive) != 0) {
            // Steps past this colon; without it the next search would find the same one again and
            // the loop would not end.
            ++at;
            continue;
        }
        const qsizetype gt = html.indexOf('>', at);
        // A break tag that is never closed is not cut out: it stays in the last chunk with the
        // text after it.
        if (gt < 0)
            break;
        // The tag itself falls between the two chunks and is lost from the text, which is why
        // readMarkup notes it as the section's breakTag.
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
    // Line ends are counted and written out only when the next character arrives, so those at the
    // end of the text leave nothing behind. One gives a line break, two or more a new paragraph:
    // "a\nb\n\n\nc" becomes a and b in one paragraph and c in the next.
    int newlines = 0;
    for (qsizetype k = 0; k < text.size(); ++k) {
        const QChar c = text.at(k);
        // Dropping the carriage return makes a CR LF pair count as one line end.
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
    // The table follows the 78-byte header with 8 bytes a record, so 3 records end it at 102.
    const qint64 tableEnd = kHeaderSize + 8 * count;
    // The whole table has to lie in `head`, since the loop below reads it from there without
    // further checks; a caller that hands over too few bytes gets false even for a sound file.
    if (count == 0 || tableEnd > head.size() || tableEnd > fileSize)
        return false;
    // Starting from the table's end also rules out a first record that would overlap the table.
    qint64 previous = tableEnd;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 offset = qFromBigEndian<quint32>(bytes + kHeaderSize + 8 * i);
        // Offsets may repeat but not go back, so an empty record passes, as does one that starts
        // exactly at the end of the file.
        if (offset < previous || offset > fileSize)
            return false;
        previous = offset;
    }
    return true;
}

namespace {

// Reads the book's markup through libmobi's reconstruction: KF8 parts with their style sheets,
// or the MOBI 6 text with its links rebuilt.
LoadStatus readMarkup(const MOBIData* m, BookContent& book)
{
    // With its contents index (the NCX libmobi builds from it) where that reads; a damaged index
    // costs the contents only.
    std::unique_ptr<MOBIRawml, RawmlDeleter> rawml(mobi_init_rawml(m));
    if (!rawml || mobi_parse_rawml_opt(rawml.get(), m, true, false, true) != MOBI_SUCCESS) {
        // The second try starts from a fresh structure, as the failed parse may have left the
        // first one partly filled.
        rawml.reset(mobi_init_rawml(m));
        if (!rawml || mobi_parse_rawml_opt(rawml.get(), m, false, false, true) != MOBI_SUCCESS)
            return LoadStatus::Damaged;
    }

    const bool kf8 = mobi_is_rawml_kf8(rawml.get());
    auto textOf = [m](const MOBIPart* part) {
        // The bytes are copied, so the book's sections stay valid after `rawml` is freed on
        // return.
        QByteArray bytes(reinterpret_cast<const char*>(part->data), qsizetype(part->size));
        // libmobi hands out UTF-8; an old cp1252 book whose text it left alone is decoded here.
        if (MobiReader::isCp1252(m) && !TextCodec::isValidUtf8(bytes))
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
            // The chunks of one part all carry that part's name, so a section's name alone does
            // not identify it.
            for (const QByteArray& chunk : MobiReader::splitAtPageBreaks(text)) {
                BookSection section(name, chunk);
                section.breakTag = "mbp:pagebreak";
                book.sections.append(std::move(section));
            }
        }
    }
    if (book.sections.isEmpty() && rawml->flow && rawml->flow->data) {
        // No markup parts (an old text-only book): the main flow is the text.
        for (const QByteArray& chunk : MobiReader::splitAtPageBreaks(textOf(rawml->flow))) {
            BookSection section(QStringLiteral("part00000.html"), chunk);
            section.breakTag = "mbp:pagebreak";
            book.sections.append(std::move(section));
        }
    }
    for (const MOBIPart* part = rawml->flow; part; part = part->next) {
        // Flow part 0 is the main text, already handled above; the other flow parts of interest
        // are style sheets and SVG pictures.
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
        // An NCX is used up as the contents and not stored as a resource. If it yields no entries,
        // the next one gets its chance; once there are contents, a further NCX is stored like
        // other resources.
        if (part->type == T_NCX && book.contents.isEmpty()) {
            book.contents = EpubReader::contentsFromNcx(
                QByteArray(reinterpret_cast<const char*>(part->data), qsizetype(part->size)),
                QStringLiteral("toc.ncx"));
            continue;
        }
        const MOBIFileMeta meta = mobi_get_filemeta_by_type(part->type);
        book.resources.insert(MobiReader::resourceName(part->uid, meta.extension),
                              QByteArray(reinterpret_cast<const char*>(part->data), qsizetype(part->size)));
    }
    return book.sections.isEmpty() ? LoadStatus::Damaged : LoadStatus::Ok;
}

// A plain PalmDOC text: no markup, no header that names its encoding (Windows-1252 in practice).
LoadStatus readPlainText(const MOBIData* m, BookContent& book)
{
    const size_t maxSize = mobi_get_text_maxsize(m);
    // The size comes from the file and sets the allocation below, so it is capped at 512 MB; a
    // size of zero means there is no text to read.
    if (maxSize == 0 || maxSize > size_t(512) * 1024 * 1024)
        return LoadStatus::Damaged;
    QByteArray bytes(qsizetype(maxSize) + 1, Qt::Uninitialized);
    // Goes in as the room available and comes back as the length of the text; the buffer holds one
    // byte more than is announced.
    size_t length = maxSize;
    if (mobi_get_rawml(m, bytes.data(), &length) != MOBI_SUCCESS)
        return LoadStatus::Damaged;
    bytes.truncate(qsizetype(std::min(length, maxSize)));
    // Valid UTF-8 is taken as such, which covers pure ASCII too; other bytes are decoded as
    // Windows-1252.
    const QString text = TextCodec::isValidUtf8(bytes) ? QString::fromUtf8(bytes) : TextCodec::decode(bytes, "CP1252");
    book.sections.append({QStringLiteral("part00000.html"), MobiReader::plainTextToHtml(text)});
    return LoadStatus::Ok;
}

}  // namespace

LoadStatus MobiReader::read(const QString& path, BookContent& book, const FirstPartSink& firstPart)
{
    QByteArray head;
    qint64 fileSize = 0;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return LoadStatus::CannotRead;
        fileSize = file.size();
        // The record count is a 16-bit number, so 78 + 8 * 65536 = 524366 bytes hold the largest
        // table it can announce. The file is closed at the end of this block, before it is opened
        // again for libmobi.
        head = file.read(78 + 8 * 65536);
    }
    // Done before libmobi sees the file, so that it is not handed a table whose offsets run
    // backwards or past the end.
    if (!hasSaneRecordTable(head, fileSize)) {
        qCDebug(lcEngine) << "the record table of" << path << "is damaged";
        return LoadStatus::Damaged;
    }
    // Bytes 60 to 67 of the Palm header are the database's type and creator.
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
    // Closed before the result is looked at, so both outcomes release the file; the `m` owner
    // frees libmobi's data on each return from here on.
    std::fclose(file);
    if (loaded != MOBI_SUCCESS) {
        qCDebug(lcEngine) << "libmobi could not load" << path << loaded;
        return LoadStatus::Damaged;
    }
    if (mobi_is_encrypted(m.get()))
        return LoadStatus::Drm;

    // The metadata first: the MOBI 6 reading below frees libmobi's records as soon as it can.
    CString title(mobi_meta_get_title(m.get()));
    // A missing or empty title leaves the property unset rather than set to an empty string.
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
    // Set even when no author was found. ReadMobiExthProperties treats an empty value as missing
    // and then puts in the authors it reads itself.
    book.properties.insert(QStringLiteral("doc.authors"), authors.join(QStringLiteral(" & ")));
    LoadStatus status = LoadStatus::Damaged;
    if (plainText) {
        status = readPlainText(m.get(), book);
    } else if (const std::optional<LoadStatus> mobi6 = Mobi6Text::read(m, book, path, firstPart)) {
        status = *mobi6;
    } else {
        // Reached when Mobi6Text::read returns no status at all; a status it does return, good or
        // bad, is taken as the result of this first try.
        status = readMarkup(m.get(), book);
    }
    // `m` is tested because Mobi6Text::read is given the owning pointer itself and may have
    // emptied it; without libmobi's data there is no second half to try.
    if (status != LoadStatus::Ok && !plainText && m && mobi_is_hybrid(m.get())) {
        // A joint book whose KF8 half is damaged still has its MOBI 6 half.
        qCDebug(lcEngine) << "the KF8 part of" << path << "is damaged; reading its MOBI 6 part";
        const QHash<QString, QString> properties = book.properties;
        // Clears out sections and resources the failed try may have added, so the two halves do
        // not mix; the properties were read before either and are carried over.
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

    // A book without a single section counts as damaged, even if the reading reported success.
    return book.sections.isEmpty() ? LoadStatus::Damaged : LoadStatus::Ok;
}

#include "MobiReader.h"

#include "TextCodec.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <mobi.h>

#include <algorithm>
#include <cstdio>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace {

// A section much larger than this is cut at a paragraph end: layout cost grows with section size.
constexpr int kSectionTarget = 64 * 1024;
constexpr int kSectionLimit = 128 * 1024;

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

QString markupText(const MOBIData* m, const MOBIPart* part)
{
    const QByteArray bytes(reinterpret_cast<const char*>(part->data), qsizetype(part->size));
    // libmobi hands out UTF-8; an old cp1252 book whose text it left alone is decoded here.
    if (isCp1252(m) && !TextCodec::isValidUtf8(bytes))
        return TextCodec::decode(bytes, "CP1252");
    return QString::fromUtf8(bytes);
}

QString exthString(const MOBIData* m, const MOBIExthHeader* record)
{
    CString text(mobi_decode_exthstring(m, static_cast<const unsigned char*>(record->data), record->size));
    return text ? QString::fromUtf8(text.get()).trimmed() : QString();
}

}  // namespace

QStringList MobiReader::splitText(const QString& html)
{
    QString body = html;
    const int bodyStart = body.indexOf(QLatin1String("<body"), 0, Qt::CaseInsensitive);
    if (bodyStart >= 0) {
        const int open = body.indexOf(u'>', bodyStart);
        body = body.mid(open + 1);
    }
    const int bodyEnd = body.lastIndexOf(QLatin1String("</body"), -1, Qt::CaseInsensitive);
    if (bodyEnd >= 0)
        body.truncate(bodyEnd);

    static const QRegularExpression pageBreak(QStringLiteral("<mbp:pagebreak[^>]*>"),
                                              QRegularExpression::CaseInsensitiveOption);
    QStringList chunks;
    int from = 0;
    auto addChunk = [&chunks](const QString& chunk) {
        if (chunk.size() <= kSectionLimit) {
            if (!chunk.trimmed().isEmpty())
                chunks.append(chunk);
            return;
        }
        // A very long chapter is cut at paragraph ends near the target size, but only where no
        // table, list or other block is open, so that each part stands as valid HTML. A chapter
        // that is one single block is cut at its paragraph ends all the same.
        static const QRegularExpression blockTag(
            QStringLiteral("<(/?)(table|div|blockquote|ul|ol|dl|pre|center)\\b[^>]*>|</p\\s*>"),
            QRegularExpression::CaseInsensitiveOption);
        for (const bool topLevelOnly : {true, false}) {
            QStringList parts;
            qsizetype start = 0;
            int depth = 0;
            for (auto it = blockTag.globalMatch(chunk); it.hasNext();) {
                const auto match = it.next();
                if (match.capturedLength(2) > 0) {
                    depth = std::max(0, depth + (match.capturedLength(1) > 0 ? -1 : 1));
                } else if ((depth == 0 || !topLevelOnly) && match.capturedEnd() - start >= kSectionTarget) {
                    parts.append(chunk.mid(start, match.capturedEnd() - start));
                    start = match.capturedEnd();
                }
            }
            parts.append(chunk.mid(start));
            const bool small = std::all_of(parts.begin(), parts.end(),
                                           [](const QString& part) { return part.size() <= 4 * kSectionLimit; });
            if (small || !topLevelOnly) {
                for (const QString& part : parts) {
                    if (!part.trimmed().isEmpty())
                        chunks.append(part);
                }
                return;
            }
        }
    };
    for (auto it = pageBreak.globalMatch(body); it.hasNext();) {
        const auto match = it.next();
        addChunk(body.mid(from, match.capturedStart() - from));
        from = match.capturedEnd();
    }
    addChunk(body.mid(from));
    for (QString& chunk : chunks)
        chunk = QStringLiteral("<html><body>") + chunk + QStringLiteral("</body></html>");
    return chunks;
}

LoadStatus MobiReader::read(const QString& path, BookContent& book)
{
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

    std::unique_ptr<MOBIRawml, RawmlDeleter> rawml(mobi_init_rawml(m.get()));
    if (!rawml || mobi_parse_rawml_opt(rawml.get(), m.get(), false, false, true) != MOBI_SUCCESS) {
        qCDebug(lcEngine) << "libmobi could not parse the text of" << path;
        return LoadStatus::Damaged;
    }

    const bool kf8 = mobi_is_kf8(m.get());
    for (const MOBIPart* part = rawml->markup; part; part = part->next) {
        if (part->type != T_HTML || !part->data)
            continue;
        const QString text = markupText(m.get(), part);
        const QString name = QStringLiteral("part%1.html").arg(part->uid, 5, 10, QLatin1Char('0'));
        if (kf8) {
            book.sections.append({name, text});
        } else {
            for (const QString& chunk : splitText(text))
                book.sections.append({name, chunk});
        }
    }
    if (book.sections.isEmpty() && rawml->flow && rawml->flow->data) {
        // No markup parts (an old text-only book): the main flow is the text.
        for (const QString& chunk : splitText(markupText(m.get(), rawml->flow)))
            book.sections.append({QStringLiteral("part00000.html"), chunk});
    }
    for (const MOBIPart* part = rawml->flow; part; part = part->next) {
        if (part->uid == 0 || !part->data || (part->type != T_CSS && part->type != T_SVG))
            continue;
        const MOBIFileMeta meta = mobi_get_filemeta_by_type(part->type);
        book.resources.insert(QStringLiteral("flow%1.%2").arg(part->uid, 5, 10, QLatin1Char('0')).arg(QLatin1String(meta.extension)),
                              QByteArray(reinterpret_cast<const char*>(part->data), qsizetype(part->size)));
    }
    for (const MOBIPart* part = rawml->resources; part; part = part->next) {
        if (!part->data)
            continue;
        const MOBIFileMeta meta = mobi_get_filemeta_by_type(part->type);
        book.resources.insert(resourceName(part->uid, meta.extension),
                              QByteArray(reinterpret_cast<const char*>(part->data), qsizetype(part->size)));
    }

    CString title(mobi_meta_get_title(m.get()));
    if (title && *title.get())
        book.properties.insert(QStringLiteral("doc.title"), QString::fromUtf8(title.get()).trimmed());
    QStringList authors;
    for (const MOBIExthHeader* record = m->eh; record; record = record->next) {
        if (record->tag == EXTH_AUTHOR && record->data && record->size > 0) {
            const QString author = exthString(m.get(), record);
            if (!author.isEmpty())
                authors.append(author);
        }
    }
    book.properties.insert(QStringLiteral("doc.authors"), authors.join(QStringLiteral(" & ")));
    return book.sections.isEmpty() ? LoadStatus::Damaged : LoadStatus::Ok;
}

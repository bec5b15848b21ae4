/*
 * Builds a MOBI book's contents list from its markup, by one of two routes. The first finds the
 * page that the guide's toc reference points to (tocPosition) and turns that page's filepos links
 * into entries (tocEntries). The other gathers h1 to h3 headings part by part (appendHeadings)
 * and, once the parts are in, turns their levels into depths (nestHeadings). Both take titles
 * through elementText, which moves the caller's lexer past the element. Nothing is kept between
 * calls; the caller holds the lists.
 */
#include "MobiContents.h"

#include "MarkupLexer.h"
#include "MobiLinkWriter.h"

#include <algorithm>

namespace {

// The visible text of the element that `lexer` has just read the start tag `name` of, up to its
// end tag, white space folded.
QString elementText(MarkupLexer& lexer, const QByteArray& name)
{
    const QByteArrayView input = lexer.input();
    QByteArray text;
    for (MarkupLexer::Token token = lexer.next(); token.kind != MarkupLexer::Kind::End; token = lexer.next()) {
        if (token.kind == MarkupLexer::Kind::EndTag && token.name == name)
            break;
        // The limit is tested before appending, so the last piece may carry the text past 1024
        // bytes. Later tokens are still read, to bring the lexer to the end tag.
        if (token.kind == MarkupLexer::Kind::Text && text.size() < 1024)
            text += input.sliced(token.start, token.end - token.start);
    }
    return QString::fromUtf8(MarkupLexer::decodeEntities(text)).simplified();
}

constexpr qsizetype kMaxContentsEntries = 5000;

QString contentsTarget(quint64 position)
{
    return QStringLiteral("part00000.html#") + QString::fromLatin1(MobiLinkWriter::anchorName(position));
}

}  // namespace

qsizetype MobiContents::tocPosition(const QByteArray& head, qsizetype total)
{
    const qsizetype headEnd = std::min<qsizetype>(head.size(), 64 * 1024);
    const qsizetype guide = QByteArrayView(head.constData(), headEnd).indexOf("<guide");
    if (guide < 0)
        return -1;
    MarkupLexer lexer(QByteArrayView(head.constData(), headEnd));
    lexer.setPosition(guide);
    for (MarkupLexer::Token tag = lexer.next(); tag.kind != MarkupLexer::Kind::End; tag = lexer.next()) {
        if (tag.kind == MarkupLexer::Kind::EndTag && tag.name == "guide")
            break;
        if (tag.kind != MarkupLexer::Kind::StartTag || tag.name != "reference" ||
            lexer.attribute(tag, "type").toLower() != "toc")
            continue;
        bool ok = false;
        const quint64 at = lexer.attribute(tag, "filepos").trimmed().toULongLong(&ok);
        // The first toc reference decides: if its filepos is no number or lies outside the text,
        // later references are not tried.
        return ok && at < quint64(total) ? qsizetype(at) : -1;
    }
    return -1;
}

QVector<ContentsEntry> MobiContents::tocEntries(const QByteArray& page, qsizetype total)
{
    QVector<ContentsEntry> contents;
    MarkupLexer lexer(page);
    for (MarkupLexer::Token tag = lexer.next();
         tag.kind != MarkupLexer::Kind::End && contents.size() < kMaxContentsEntries; tag = lexer.next()) {
        if (tag.kind != MarkupLexer::Kind::StartTag || tag.name != "a" || tag.selfClosing)
            continue;
        bool ok = false;
        const quint64 target = lexer.attribute(tag, "filepos").trimmed().toULongLong(&ok);
        // Tested before elementText runs, so the lexer has not yet moved past the content of a
        // link that is passed over.
        if (!ok || target >= quint64(total))
            continue;
        const QString title = elementText(lexer, "a");
        if (!title.isEmpty())
            contents.append({title, contentsTarget(target), 0});
    }
    return contents;
}

void MobiContents::appendHeadings(const QByteArray& part, qsizetype base, QVector<ContentsEntry>& contents,
                                  std::vector<int>& levels, std::vector<qsizetype>& targets)
{
    MarkupLexer lexer(part);
    for (MarkupLexer::Token tag = lexer.next();
         tag.kind != MarkupLexer::Kind::End && contents.size() < kMaxContentsEntries; tag = lexer.next()) {
        if (tag.kind != MarkupLexer::Kind::StartTag || tag.selfClosing || tag.name.size() != 2 || tag.name[0] != 'h' ||
            tag.name[1] < '1' || tag.name[1] > '3')
            continue;
        // The place within the part goes to `targets`, while the entry's link uses the place in
        // the whole text: with base 1000 and a heading at 20, the target is 20 and the anchor
        // 0000001020.
        const qsizetype at = tag.start;
        const QString title = elementText(lexer, tag.name);
        if (title.isEmpty())
            continue;
        levels.push_back(tag.name[1] - '1');
        targets.push_back(at);
        contents.append({title, contentsTarget(quint64(base + at)), 0});
    }
}

void MobiContents::nestHeadings(QVector<ContentsEntry>& contents, const std::vector<int>& levels)
{
    // `levels` must hold one value for each entry, in the same order. Levels 1, 2, 1 (h2, h3, h2)
    // give depths 0, 1, 0.
    const int topLevel = levels.empty() ? 0 : *std::min_element(levels.begin(), levels.end());
    for (qsizetype i = 0; i < contents.size(); ++i)
        contents[i].depth = levels[size_t(i)] - topLevel;
}

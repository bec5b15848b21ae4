#include "LinkNavigator.h"

#include "Pager.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>

#include <algorithm>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Calls `found` with the value of every id and name attribute of `markup`, in order.
template <typename Found>
void forEachAnchorName(const QByteArray& markup, Found found)
{
    const char* d = markup.constData();
    const qsizetype n = markup.size();
    for (qsizetype at = markup.indexOf('='); at >= 0; at = markup.indexOf('=', at + 1)) {
        qsizetype k = at - 1;
        while (k >= 0 && isSpace(d[k]))
            --k;
        const QByteArrayView before(d, k + 1);
        const auto attributeIs = [&](QByteArrayView word) {
            return before.size() > word.size() && isSpace(before[before.size() - word.size() - 1]) &&
                   before.last(word.size()).compare(word, Qt::CaseInsensitive) == 0;
        };
        if (!attributeIs("id") && !attributeIs("name"))
            continue;
        qsizetype v = at + 1;
        while (v < n && isSpace(d[v]))
            ++v;
        if (v >= n || (d[v] != '"' && d[v] != '\''))
            continue;
        const qsizetype end = markup.indexOf(d[v], v + 1);
        if (end < 0)
            return;
        found(QByteArrayView(d + v + 1, end - v - 1));
        at = end;
    }
}

}  // namespace

LinkNavigator::LinkNavigator(const BookContent& book, StripLayout& layout, Pager& pager)
    : m_book(book), m_layout(layout), m_pager(pager)
{
}

std::vector<PageLink> LinkNavigator::linksOnScreen(const Anchor& top)
{
    std::vector<PageLink> links;
    m_pager.layOutScreen(top);
    const int screenTop = m_layout.absolute(top);
    // A line left out at the screen's foot (it starts the next page) shows no links here.
    const int screenBottom = screenTop + m_pager.footOf(top);
    for (int section = top.section; section < m_layout.sectionCount() && m_layout.sectionTop(section) < screenBottom;
         ++section) {
        QTextDocument* doc = m_layout.document(section);
        const int base = m_layout.sectionTop(section) + m_layout.contentOffset(section);
        QAbstractTextDocumentLayout* layout = doc->documentLayout();
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            const QRectF rect = layout->blockBoundingRect(block);
            if (base + rect.bottom() <= screenTop)
                continue;
            if (base + rect.top() >= screenBottom)
                break;
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const QTextCharFormat format = fragment.charFormat();
                // Qt marks only the first character of a link that is also a target (a footnote
                // reference) as an anchor; the target address runs over the whole link.
                if (format.anchorHref().isEmpty())
                    continue;
                const QTextLine line = block.layout()->lineForTextPosition(fragment.position() - block.position());
                const int y = base + qRound(rect.top() + (line.isValid() ? line.y() : 0));
                const int bottom = y + qRound(line.isValid() ? line.height() : 0);
                if (bottom <= screenTop || y >= screenBottom)
                    continue;
                const int end = fragment.position() + fragment.length();
                if (!links.empty() && links.back().section == section && links.back().end == fragment.position() &&
                    links.back().href == format.anchorHref()) {
                    links.back().end = end;
                    continue;
                }
                links.push_back({section, fragment.position(), end, format.anchorHref()});
            }
        }
    }
    return links;
}

bool LinkNavigator::selectStep(const Anchor& top, int step, bool wrapAround)
{
    const std::vector<PageLink> links = linksOnScreen(top);
    if (links.empty())
        return false;
    const int count = int(links.size());
    const auto current = std::find_if(links.begin(), links.end(), [this](const PageLink& l) {
        return l.section == m_selected.section && l.start == m_selected.start;
    });
    int index;
    if (current == links.end()) {
        // Nothing selected on this screen yet: start from its first (or last) link.
        index = step > 0 ? 0 : count - 1;
    } else {
        index = int(current - links.begin()) + step;
        if (index < 0 || index >= count) {
            if (!wrapAround)
                return false;
            index = (index + count) % count;
        }
    }
    m_selected = links[size_t(index)];
    return true;
}

PageLink LinkNavigator::linkAt(const Anchor& top, const QPoint& point)
{
    const PageLink none;
    m_pager.layOutScreen(top);
    if (point.y() < 0 || point.y() >= m_pager.footOf(top))
        return none;
    const int y = m_layout.absolute(top) + point.y();
    if (y < 0 || y >= m_layout.totalHeight())
        return none;
    const int section = m_layout.sectionAt(y);
    m_layout.ensureLaidOut(section);
    QTextDocument* doc = m_layout.document(section);
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const QPointF at(point.x() - m_layout.textLeft(),
                     y - m_layout.sectionTop(section) - m_layout.contentOffset(section));
    const int hit = layout->hitTest(at, Qt::ExactHit);
    if (hit < 0)
        return none;
    // The hit is the cursor place nearest the point; the character under the point is the one
    // after it, or the one before when the point is on that character's right half.
    const QTextBlock block = doc->findBlock(hit);
    QTextLayout* text = block.layout();
    if (!block.isValid() || !text)
        return none;
    const QPointF origin = layout->blockBoundingRect(block).topLeft() - text->boundingRect().topLeft();
    const QPointF local = at - origin;
    const int inBlock = hit - block.position();
    const QTextLine line = text->lineForTextPosition(inBlock);
    if (!line.isValid() || local.y() < line.y() || local.y() >= line.y() + line.height() || local.x() < line.x() ||
        local.x() >= line.x() + line.naturalTextWidth())
        return none;
    const bool rightToLeft = block.textDirection() == Qt::RightToLeft;
    const bool before = (local.x() < line.cursorToX(inBlock)) != rightToLeft;
    const int character = block.position() + (before ? inBlock - 1 : inBlock);
    if (character < block.position() || character >= block.position() + block.length() - 1)
        return none;
    // A link may come in pieces of different formats; the pieces follow each other with the same
    // address, and together they are the link.
    PageLink run = none;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QString href = fragment.charFormat().anchorHref();
        const int start = fragment.position();
        const int end = start + fragment.length();
        if (run.section >= 0 && run.end == start && run.href == href) {
            run.end = end;
        } else {
            if (run.section >= 0 && character < run.end)
                break;
            run = href.isEmpty() ? none : PageLink{section, start, end, href};
        }
    }
    if (run.section < 0 || character < run.start || character >= run.end)
        return none;
    return run;
}

std::vector<int> LinkNavigator::candidates(const PageLink& link, QString& fragment) const
{
    if (link.section < 0 || link.section >= m_layout.sectionCount() || link.href.isEmpty())
        return {};
    // The layout's workers read the book at the same time: nothing here may write to it.
    const BookContent& book = m_book;
    QString href = link.href.trimmed();
    // The format's own forms of addresses become plain ones.
    if (book.linkRules.address)
        href = book.linkRules.address(href);
    if (href.isEmpty())
        return {};
    const QUrl base(QStringLiteral("book:/") + book.sections[link.section].path);
    const QUrl address = base.resolved(QUrl(href));
    if (address.scheme() != QLatin1String("book"))
        return {};  // web and mail addresses are not ours to open
    QString path = address.path();
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    fragment = address.fragment();

    std::vector<int> found;
    for (int i = 0; i < book.sections.size(); ++i) {
        if (book.sections[i].path.compare(path, book.linkRules.pageNames) == 0)
            found.push_back(i);
    }
    return found;
}

std::optional<LinkNavigator::Anchor> LinkNavigator::target(const PageLink& link)
{
    QString fragment;
    const std::vector<int> found = candidates(link, fragment);
    if (found.empty())
        return std::nullopt;
    if (fragment.isEmpty())
        return Anchor{found.front(), 0};

    // The raw text tells which sections may hold the anchor before any of them is laid out.
    const QByteArray name = fragment.toUtf8();
    for (int section : found) {
        if (found.size() > 1 && !m_book.sections[section].layoutMarkup().contains(name))
            continue;
        QTextDocument* doc = m_layout.document(section);
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().anchorNames().contains(fragment))
                    return m_pager.anchorOf({section, it.fragment().position(), 0});
            }
        }
    }
    // A page whose anchor is gone still is the place the link leads to.
    if (found.size() == 1)
        return Anchor{found.front(), 0};
    return std::nullopt;
}

std::vector<int> LinkNavigator::targetSections(const std::vector<PageLink>& links) const
{
    std::vector<int> sections(links.size(), -1);
    // Links whose page is one section are placed at once; the fragments of the others are looked
    // for in one pass over the sections' text, which the links to them do not count in.
    QHash<QByteArray, std::vector<size_t>> wanted;
    std::vector<std::vector<int>> candidatesOf(links.size());
    for (size_t i = 0; i < links.size(); ++i) {
        QString fragment;
        candidatesOf[i] = candidates(links[i], fragment);
        if (candidatesOf[i].size() <= 1 || fragment.isEmpty())
            sections[i] = candidatesOf[i].empty() ? -1 : candidatesOf[i].front();
        else
            wanted[fragment.toUtf8()].push_back(i);
    }
    if (wanted.isEmpty())
        return sections;
    std::vector<bool> searched(size_t(m_layout.sectionCount()), false);
    for (const std::vector<int>& found : candidatesOf) {
        if (found.size() > 1)
            for (int section : found)
                searched[size_t(section)] = true;
    }
    for (int section = 0; section < int(searched.size()); ++section) {
        if (!searched[size_t(section)])
            continue;
        forEachAnchorName(m_book.sections[section].layoutMarkup(), [&](QByteArrayView name) {
            const auto it = wanted.constFind(name.toByteArray());
            if (it == wanted.cend())
                return;
            for (size_t i : *it) {
                const std::vector<int>& found = candidatesOf[i];
                if (sections[i] < 0 && std::find(found.begin(), found.end(), section) != found.end())
                    sections[i] = section;
            }
        });
    }
    return sections;
}

std::optional<TextPos> LinkNavigator::takeLastPlace()
{
    if (m_history.empty())
        return std::nullopt;
    const TextPos pos = m_history.back();
    m_history.pop_back();
    return pos;
}

/*
 * Turns screen points into character positions and ranges or screens into text. Pixel work goes
 * through one chain: an anchor becomes a strip position, the strip position a section and an
 * offset into it, and that offset, less the section's content offset, a point in its
 * QTextDocument. Methods that take an anchor have the pager lay out the screen first, because
 * laying out sections can move the tops of others. The object holds only references, so the book,
 * layout and pager must outlive it.
 */
#include "TextSelection.h"

#include "Pager.h"
#include "SearchText.h"

#include <QAbstractTextDocumentLayout>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

TextSelection::TextSelection(const BookContent& book, StripLayout& layout, Pager& pager)
    : m_book(book), m_layout(layout), m_pager(pager)
{
}

TextPoint TextSelection::pointAt(const Anchor& top, const QPoint& point)
{
    m_pager.layOutScreen(top);
    const int y = m_layout.absolute(top) + point.y();
    const int count = m_layout.sectionCount();
    if (y <= 0)
        return {0, 0};
    if (y >= m_layout.totalHeight()) {
        QTextDocument* doc = m_layout.document(count - 1);
        // A document's character count includes its closing paragraph mark, so the last valid
        // cursor position is one less.
        return {count - 1, std::max(0, doc->characterCount() - 1)};
    }
    const int section = m_layout.sectionAt(y);
    m_layout.ensureLaidOut(section);
    const int local = y - m_layout.sectionTop(section);
    const auto& bands = m_layout.bands(section);
    // Bands are half-open and measured from the section's top: one from 100 to 120 takes pixel 119
    // but not 120. Without this test the fuzzy hit below would give a character even for a point
    // between lines.
    const bool onLine = std::any_of(bands.begin(), bands.end(),
                                    [local](const StripLayout::Band& b) { return local >= b.top && local < b.bottom; });
    if (!onLine)
        return {};
    QTextDocument* doc = m_layout.document(section);
    // The hit test wants document coordinates: 130 pixels into a section with a content offset of
    // 10 is 120 in its document.
    const QPointF at(point.x() - m_layout.textLeft(), local - m_layout.contentOffset(section));
    const int position = doc->documentLayout()->hitTest(at, Qt::FuzzyHit);
    if (position < 0)
        return {};
    return {section, position};
}

void TextSelection::orderRange(TextRange& range)
{
    // Points compare by section first, then offset, so {2, 50} comes before {3, 0}. A null point
    // has section -1 and would sort before real ones, so a range with a null end is left as it is.
    if (!range.start.isNull() && !range.end.isNull() && range.end < range.start)
        std::swap(range.start, range.end);
}

QString TextSelection::rangeText(const TextRange& range, QChar blockSeparator)
{
    // A reversed range gives no text, so ends picked in either order have to go through orderRange
    // first.
    if (range.start.isNull() || range.end.isNull() || range.end < range.start)
        return {};
    // Blocks are separated by a single line feed, empty paragraphs or not; the text is built in
    // one string, so that Select All on a big book holds it once.
    QString text;
    const auto append = [&text, blockSeparator](QStringView part) {
        for (const QChar c : part) {
            // Tables and other frames start and end with marks of their own (U+FDD0, U+FDD1).
            const bool lineEnd = c == u'\n' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator ||
                                 c == u'\uFDD0' || c == u'\uFDD1';
            if (lineEnd) {
                if (!text.isEmpty() && text.back() != blockSeparator)
                    text += blockSeparator;
            } else if (c == QChar::Nbsp) {
                text += u' ';
            } else if (c != QChar::ObjectReplacementCharacter && !SearchText::isBreakHint(c.unicode())) {
                text += c;
            }
        }
    };
    // A range from {2, 40} to {4, 10} takes section 2 from 40 to its end, the whole of section 3
    // and section 4 up to 10.
    for (int section = range.start.section; section <= range.end.section; ++section) {
        if (!text.isEmpty() && text.back() != blockSeparator)
            text += blockSeparator;
        if (section != range.start.section && section != range.end.section) {
            // Sections wholly inside the range come from the text kept from reading: Select All
            // on a big book lays out no more than its two ends.
            const QByteArray& kept = m_book.sections[section].visibleText();
            // Room is made for this section and those still to come, guessing each to be as big as
            // this one: at section 2 of a range ending in 10, nine times its size. UTF-8 bytes are
            // enough of a measure, as decoding never gives more UTF-16 units than bytes.
            if (text.capacity() < text.size() + kept.size())
                text.reserve(text.size() + kept.size() * qsizetype(range.end.section - section + 1));
            append(QString::fromUtf8(kept));
            continue;
        }
        QTextDocument* doc = m_layout.document(section);
        QTextCursor cursor(doc);
        const int last = std::max(0, doc->characterCount() - 1);
        // Offsets past the end are clamped, since QTextCursor ignores a position outside the
        // document and would stay where it was.
        cursor.setPosition(std::clamp(section == range.start.section ? range.start.offset : 0, 0, last));
        cursor.setPosition(std::clamp(section == range.end.section ? range.end.offset : last, 0, last),
                           QTextCursor::KeepAnchor);
        append(cursor.selectedText());
    }
    // With a space as the separator, spaces that end the text itself go too.
    while (text.endsWith(blockSeparator))
        text.chop(1);
    return text;
}

QString TextSelection::screenText(const Anchor& top)
{
    m_pager.layOutScreen(top);
    QString text;
    const int screenTop = m_layout.absolute(top);
    // The lines the screen shows: a line left out at its foot starts the next one.
    const int screenBottom = screenTop + m_pager.footOf(top);
    for (int section = top.section; section < m_layout.sectionCount() && m_layout.sectionTop(section) < screenBottom;
         ++section) {
        QTextDocument* doc = m_layout.document(section);
        QAbstractTextDocumentLayout* layout = doc->documentLayout();
        const int base = m_layout.sectionTop(section) + m_layout.contentOffset(section);
        const qreal height = layout->documentSize().height();
        // The screen's edges in document coordinates, cut to the document: a screen from 1000 to
        // 1600 over a base of 900 and a height of 500 gives 100 to 500. A section that shows no
        // part of its document comes out empty and is skipped.
        const qreal from = std::clamp<qreal>(screenTop - base, 0, height);
        const qreal to = std::clamp<qreal>(screenBottom - base, 0, height);
        if (to <= from)
            continue;
        const int offset = m_layout.contentOffset(section);
        QTextCursor cursor(doc);
        // charPosAt counts from the section's top, not the document's, so the content offset is
        // added back.
        cursor.setPosition(m_layout.charPosAt(section, int(from) + offset));
        // The lower edge is exclusive, hence one pixel less, and the right edge of the text is
        // probed to reach the end of the last line shown.
        const int end = std::max(0, layout->hitTest(QPointF(m_layout.textWidth(), to - 1), Qt::FuzzyHit));
        // The end is kept from falling before the start, which would select text backwards.
        cursor.setPosition(std::max(end, cursor.position()), QTextCursor::KeepAnchor);
        if (!text.isEmpty())
            text += u'\n';
        const QString part = cursor.selectedText().replace(QChar::ParagraphSeparator, u'\n');
        text.reserve(text.size() + part.size());
        for (const QChar c : part) {
            // Soft hyphens and the like only say where a line may break.
            if (!SearchText::isBreakHint(c.unicode()))
                text += c;
        }
    }
    return text;
}

int TextSelection::rangeTop(const TextRange& range)
{
    // A null start has no section to ask about and counts as the top of the strip.
    if (range.start.isNull())
        return 0;
    return m_layout.sectionTop(range.start.section) + m_layout.lineTopOf(range.start.section, range.start.offset);
}

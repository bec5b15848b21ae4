/*
 * Builds a page's repaired markup, text and counts once, on the first prepared() call, and
 * publishes them through an atomic flag. estimate() reads that flag without waiting, so while
 * another thread is still loading the page it answers from the stored size instead.
 */
#include "LazySection.h"

#include "HtmlSplitter.h"

#include <limits>

LazySection::LazySection(std::function<QByteArray()> load, qint64 storedBytes, QString language)
    : m_load(std::move(load)), m_storedBytes(storedBytes), m_language(std::move(language))
{
}

const LazySection::Prepared& LazySection::prepared() const
{
    std::call_once(m_once, [this] {
        // A target no page reaches: repaired, never cut. Pages big enough to need cutting are
        // read with the book instead (see ChmReader).
        const QList<HtmlSplitter::Piece> pieces =
            HtmlSplitter::split(m_load(), std::numeric_limits<qsizetype>::max() / 4, m_language);
        for (const HtmlSplitter::Piece& piece : pieces) {
            if (m_prepared.language.isEmpty())
                m_prepared.language = piece.language;
            m_prepared.markup += piece.html;
            if (!m_prepared.text.isEmpty() && !piece.text.isEmpty())
                m_prepared.text += '\n';
            m_prepared.text += piece.text;
            m_prepared.textChars += piece.textChars;
            m_prepared.blocks += piece.blocks;
            m_prepared.images += piece.images;
        }
        m_load = nullptr;
        // Set last, so a thread that sees true through isPrepared() also sees the fields of
        // m_prepared filled in.
        m_ready.store(true, std::memory_order_release);
    });
    return m_prepared;
}

LazySection::Prepared LazySection::estimate() const
{
    if (isPrepared()) {
        const Prepared& p = m_prepared;
        return {{}, {}, p.textChars, p.blocks, p.images, {}};
    }
    // Capped before narrowing to int. A page of 5000 stored bytes gives 2500 characters and 50
    // blocks.
    const auto bytes = int(std::min<qint64>(m_storedBytes, std::numeric_limits<int>::max() / 2));
    return {{}, {}, bytes / 2, bytes / 100, 0, {}};
}

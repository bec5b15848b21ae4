/*
 * Gives a section's visible text from whichever form holds it, and finds resources by exact path
 * first, then through an index of case-folded names that prepareForLayout() rebuilds from the
 * resources.
 */
#include "BookContent.h"

#include "HtmlSplitter.h"
#include "SectionMaker.h"

QByteArray BookSection::visibleText() const
{
    if (lazy)
        return lazy->prepared().text;
    if (textFromMarkup)
        return HtmlSplitter::visibleText(layoutMarkup());
    return text.bytes();
}

const QByteArray* BookContent::resource(const QString& path) const
{
    const auto exact = resources.constFind(path);
    if (exact != resources.constEnd())
        return &exact.value();
    // Help files were made on a system that ignores the case of file names.
    const auto folded = m_foldedNames.constFind(path.toCaseFolded());
    if (folded == m_foldedNames.constEnd())
        return nullptr;
    // The index holds names, not pointers, so a resource removed since it was built gives null.
    const auto it = resources.constFind(folded.value());
    return it == resources.constEnd() ? nullptr : &it.value();
}

void BookContent::prepareForLayout()
{
    SectionMaker::normalize(sections, HtmlSplitter::kTargetBytes, properties.value(QStringLiteral("doc.language")));
    m_foldedNames.clear();
    // Of paths that differ only in case, the last one visited stays in the index.
    for (auto it = resources.cbegin(); it != resources.cend(); ++it)
        m_foldedNames.insert(it.key().toCaseFolded(), it.key());
}

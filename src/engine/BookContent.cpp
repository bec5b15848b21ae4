#include "BookContent.h"

const QByteArray* BookContent::resource(const QString& path) const
{
    const auto exact = resources.constFind(path);
    if (exact != resources.constEnd())
        return &exact.value();
    // Help files were made on a system that ignores the case of file names.
    if (m_foldedNames.size() != resources.size()) {
        m_foldedNames.clear();
        for (auto it = resources.cbegin(); it != resources.cend(); ++it)
            m_foldedNames.insert(it.key().toCaseFolded(), it.key());
    }
    const auto folded = m_foldedNames.constFind(path.toCaseFolded());
    if (folded == m_foldedNames.constEnd())
        return nullptr;
    const auto it = resources.constFind(folded.value());
    return it == resources.constEnd() ? nullptr : &it.value();
}

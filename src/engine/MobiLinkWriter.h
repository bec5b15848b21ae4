#pragma once

#include <QByteArray>
#include <QHash>

#include <vector>

// Rewrites filepos links as links to anchors placed at their targets, and recindex pictures as
// pictures named after their records. What is to change is found in one pass over the text; the
// text is then written out with the changes in parts, as the layout takes it, so that the whole
// book is never held twice.
class MobiLinkWriter {
public:
    // `text` is the book's text from `base` on; anchors are named after places in the whole text.
    // With `linkTargets`, the places the links of `text` lead to get anchors too (as far as they
    // lie in it); without, `moreTargets` (places in `text`) are all.
    MobiLinkWriter(const QByteArray& text, const QHash<int, QByteArray>& pictures,
                   const std::vector<qsizetype>& moreTargets, qsizetype base = 0, bool linkTargets = true);
    // The text from where the last part ended up to `until` (a place in the text as read), changed.
    QByteArray part(qsizetype until);
    qsizetype position() const { return m_from; }

    // The digits of an attribute value that starts at `at` (after '='), quoted or not, as
    // `value`; where the value ends, or -1 when it holds no digits.
    static qsizetype attributeNumber(const QByteArray& text, qsizetype at, quint64& value);
    // The name of the anchor put at `position` of the whole text.
    static QByteArray anchorName(quint64 position);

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

#include "MobiLinkWriter.h"

#include "MobiReader.h"

#include <algorithm>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The '<' of the tag that `at` lies in, looking back no further than a tag can reasonably be
// long (a hostile book must not make this quadratic); -1 when `at` is not inside a tag.
qsizetype tagStart(const QByteArray& text, qsizetype at)
{
    for (qsizetype k = at - 1; k >= 0 && k >= at - 4096; --k) {
        if (text[k] == '>')
            return -1;
        if (text[k] == '<')
            return k;
    }
    return -1;
}

// The '>' that ends the tag going on at `from`, looking no further than tagStart does; -1 if none.
qsizetype tagEnd(const QByteArray& text, qsizetype from)
{
    for (qsizetype k = from; k < text.size() && k < from + 4096; ++k) {
        if (text[k] == '<')
            return -1;
        if (text[k] == '>')
            return k;
    }
    return -1;
}

}  // namespace

qsizetype MobiLinkWriter::attributeNumber(const QByteArray& text, qsizetype at, quint64& value)
{
    qsizetype k = at;
    while (k < text.size() && (text[k] == '"' || text[k] == '\''))
        ++k;
    value = 0;
    int digits = 0;
    while (k < text.size() && isDigit(text[k]) && digits < 12) {
        value = value * 10 + quint64(text[k] - '0');
        ++k;
        ++digits;
    }
    if (digits == 0)
        return -1;
    while (k < text.size() && (text[k] == '"' || text[k] == '\''))
        ++k;
    return k;
}

QByteArray MobiLinkWriter::anchorName(quint64 position)
{
    return QByteArray::number(position).rightJustified(10, '0');
}

MobiLinkWriter::MobiLinkWriter(const QByteArray& text, const QHash<int, QByteArray>& pictures,
                               const std::vector<qsizetype>& moreTargets, qsizetype base, bool linkTargets)
    : m_text(text)
{
    std::vector<Edit>& edits = m_edits;
    std::vector<qsizetype> targets;
    static const QByteArrayView filepos("filepos=");
    static const QByteArrayView recindex("recindex=");
    for (qsizetype at = text.indexOf('='); at >= 0; at = text.indexOf('=', at + 1)) {
        if (at >= 7 && QByteArrayView(text.constData() + at - 7, 8).compare(filepos, Qt::CaseInsensitive) == 0 &&
            (at < 8 || !isDigit(text[at - 8]))) {
            quint64 value = 0;
            const qsizetype end = attributeNumber(text, at + 1, value);
            if (end < 0)
                continue;
            edits.push_back({at - 7, end, "href=\"#" + anchorName(value) + '"'});
            if (linkTargets && value < quint64(text.size()))
                targets.push_back(qsizetype(value));
        } else if (at >= 8 &&
                   QByteArrayView(text.constData() + at - 8, 9).compare(recindex, Qt::CaseInsensitive) == 0 &&
                   (at < 9 || text[at - 9] == ' ')) {
            quint64 value = 0;
            const qsizetype end = attributeNumber(text, at + 1, value);
            if (end < 0 || value == 0 || value > 65535)
                continue;
            const int uid = int(value) - 1;
            const auto picture = pictures.constFind(uid);
            if (picture == pictures.cend()) {
                // A picture whose record does not exist shows nothing, yet every one costs the
                // layout a lookup and a placeholder: a book can hold a hundred thousand.
                const qsizetype lt = tagStart(text, at);
                const qsizetype gt = lt < 0 ? -1 : tagEnd(text, end);
                if (gt > 0 && QByteArrayView(text.constData() + lt, std::min<qsizetype>(4, text.size() - lt))
                                      .compare("<img", Qt::CaseInsensitive) == 0) {
                    while (!edits.empty() && edits.back().from >= lt)
                        edits.pop_back();
                    edits.push_back({lt, gt + 1, {}});
                    at = gt;
                } else {
                    edits.push_back({at - 8, end, {}});
                }
                continue;
            }
            edits.push_back(
                {at - 8, end, "src=\"" + MobiReader::resourceName(size_t(uid), picture->constData()).toLatin1() + '"'});
        }
    }
    for (const qsizetype target : moreTargets) {
        if (target >= 0 && target < text.size())
            targets.push_back(target);
    }
    // A target inside a tag moves to the tag's start, keeping its name for the links to it; the
    // backward look is bounded, so that a hostile book cannot make it quadratic.
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    std::vector<Anchor>& anchors = m_anchors;
    anchors.reserve(targets.size());
    qsizetype previous = 0;
    for (const qsizetype target : targets) {
        // Back no further than the target before: each byte is looked at once.
        qsizetype at = target;
        for (qsizetype k = target - 1; k >= previous && k >= target - 4096; --k) {
            if (text[k] == '>')
                break;
            if (text[k] == '<') {
                at = k;
                break;
            }
        }
        anchors.push_back({at, base + target});
        previous = target;
    }
    std::stable_sort(anchors.begin(), anchors.end(), [](const Anchor& a, const Anchor& b) { return a.at < b.at; });
}

QByteArray MobiLinkWriter::part(qsizetype until)
{
    const QByteArray& text = m_text;
    until = std::clamp<qsizetype>(until, 0, text.size());
    const bool last = until == text.size();
    QByteArray out;
    out.reserve(std::max<qsizetype>(0, until - m_from) + 1024);
    // The changes in the order a single pass over the whole text makes them, up to `until`: the
    // parts put together are that pass's text.
    while (m_e < m_edits.size() || m_t < m_anchors.size()) {
        const bool anchorNext =
            m_t < m_anchors.size() && (m_e >= m_edits.size() || m_anchors[m_t].at <= m_edits[m_e].from);
        if (!last && (anchorNext ? m_anchors[m_t].at : m_edits[m_e].from) >= until)
            break;
        if (anchorNext) {
            const qsizetype at = std::max(m_anchors[m_t].at, m_from);
            out.append(text.constData() + m_from, at - m_from);
            out += "<a id=\"" + anchorName(quint64(m_anchors[m_t].name)) + "\"></a>";
            // Several links to one place inside a tag share its anchor position.
            m_from = at;
            ++m_t;
        } else {
            const Edit& edit = m_edits[m_e++];
            if (edit.from < m_from)
                continue;
            out.append(text.constData() + m_from, edit.from - m_from);
            out += edit.with;
            m_from = edit.to;
        }
    }
    if (until > m_from) {
        out.append(text.constData() + m_from, until - m_from);
        m_from = until;
    }
    return out;
}

#include "SectionMaker.h"

#include "BookContent.h"
#include "HtmlSplitter.h"

#include <algorithm>

QString SectionMaker::languageFor(qint64 bytes, const QString& language)
{
    // Hyphenating costs about 30 ms a megabyte here, before the first screen: a book larger than
    // kMaxHyphenatedBytes is laid out without it ("zxx": no language), as a book in a language
    // without a dictionary is, so that it still opens at once.
    return bytes > kMaxHyphenatedBytes ? QStringLiteral("zxx") : language;
}

void SectionMaker::normalize(QVector<BookSection>& sections, qsizetype target, const QString& language)
{
    qint64 bytes = 0;
    for (const BookSection& s : std::as_const(sections)) {
        if (!s.lazy && !s.isReady())
            bytes += std::max({s.utf8.size(), s.markup.size(), s.html.size()});
    }
    QVector<BookSection> result;
    for (qsizetype first = 0; first < sections.size();) {
        // A lazy section is readied when first asked for, and a ready one is left as it is.
        if (sections[first].lazy || sections[first].isReady()) {
            result.append(std::move(sections[first]));
            ++first;
            continue;
        }
        qsizetype last = first;
        while (last + 1 < sections.size() && sections[last + 1].path == sections[first].path &&
               !sections[last + 1].lazy && !sections[last + 1].isReady())
            ++last;
        Run run{sections[first].path, sections[first].breakTag, languageFor(bytes, language), packs(bytes),
                target, false};
        qsizetype next = first;
        appendSections(result, run, [&](QByteArray& text) {
            if (next > last)
                return false;
            BookSection& s = sections[next++];
            text = !s.utf8.isEmpty() ? s.utf8 : !s.markup.isEmpty() ? s.layoutMarkup() : s.html.toUtf8();
            s.utf8 = QByteArray();
            s.html = QString();
            s.markup = PackedText();
            return true;
        });
        first = last + 1;
    }
    sections = std::move(result);
}

void SectionMaker::appendSections(QVector<BookSection>& sections, const Run& run,
                                  const std::function<bool(QByteArray&)>& next,
                                  const std::function<void()>& cut)
{
    HtmlSplitter splitter(run.target, run.breakTag, run.language);
    const qsizetype made = sections.size();
    splitter.setSink([&](HtmlSplitter::Piece&& piece) {
        BookSection section;
        section.path = run.path;
        // A big book's sections are packed as they are cut, so that its text is never held twice.
        section.markup = PackedText(std::move(piece.html), run.pack);
        section.text = PackedText(std::move(piece.text), run.pack);
        section.textChars = piece.textChars;
        section.blocks = piece.blocks;
        section.images = piece.images;
        sections.append(std::move(section));
        if (cut)
            cut();
    });
    for (QByteArray text; next(text);) {
        splitter.add(text, !run.textsContinue);
        text = QByteArray();  // each text goes as soon as it is read
    }
    splitter.finish();
    const QByteArray head = splitter.documentHead();
    for (qsizetype k = made; k < sections.size(); ++k)
        sections[k].markupHead = head;
}

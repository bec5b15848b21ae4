#include "SectionMaker.h"

#include "BookContent.h"
#include "HtmlSplitter.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <deque>
#include <vector>

namespace {

// A thread of its own for packing: the shared pool's threads may all be busy reading (the book
// being read is one of them), and a batch that waits for one is packed by the reader itself.
QThreadPool* packingPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(5000);
        qAddPostRoutine([] {
            packingPool()->clear();
            packingPool()->waitForDone();
        });
        return p;
    }();
    return pool;
}

}  // namespace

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
        Run run{sections[first].path, sections[first].breakTag, language, packs(bytes),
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
    // Packing a section costs about a third of what cutting it does: a big book's pieces are packed in
    // batches by another thread while the text is cut further, with few batches waiting, so that
    // few unpacked pieces are held at any time.
    struct Batch {
        qsizetype first = 0;
        QFuture<std::vector<PackedText>> packed;
    };
    std::deque<Batch> packing;
    std::vector<HtmlSplitter::Piece> batch;
    qsizetype batchFirst = 0;
    auto collect = [&](size_t keep) {
        while (packing.size() > keep) {
            Batch done = std::move(packing.front());
            packing.pop_front();
            std::vector<PackedText> packed = done.packed.takeResult();
            for (size_t i = 0; i < packed.size(); ++i)
                sections[done.first + qsizetype(i)].markup = std::move(packed[i]);
        }
    };
    auto dispatch = [&] {
        if (batch.empty())
            return;
        packing.push_back({batchFirst, QtConcurrent::run(packingPool(), [pieces = std::move(batch)]() mutable {
                               std::vector<PackedText> packed;
                               packed.reserve(pieces.size());
                               for (HtmlSplitter::Piece& piece : pieces)
                                   packed.emplace_back(std::move(piece.html), true);
                               return packed;
                           })});
        batch = {};
        collect(kBatchesWaiting);
    };

    HtmlSplitter splitter(run.target, run.breakTag, run.language);
    // A packed section's visible text is made from its markup when asked for (a search, a copy):
    // the book is cut quicker and held in half the memory.
    splitter.setKeepsText(!run.pack);
    const qsizetype made = sections.size();
    splitter.setSink([&](HtmlSplitter::Piece&& piece) {
        BookSection section;
        section.path = run.path;
        section.textChars = piece.textChars;
        section.blocks = piece.blocks;
        section.images = piece.images;
        section.pageBreaks = piece.breaks;
        section.language = piece.language;
        section.textFromMarkup = run.pack;
        if (run.pack) {
            if (batch.empty())
                batchFirst = sections.size();
            batch.push_back(std::move(piece));
        } else {
            section.markup = PackedText(std::move(piece.html));
            section.text = PackedText(std::move(piece.text));
        }
        sections.append(std::move(section));
        if (batch.size() >= kBatchPieces)
            dispatch();
        if (cut)
            cut();
    });
    for (QByteArray text; next(text);) {
        splitter.add(text, !run.textsContinue);
        text = QByteArray();  // each text goes as soon as it is read
    }
    splitter.finish();
    dispatch();
    collect(0);
    const QByteArray head = splitter.documentHead();
    for (qsizetype k = made; k < sections.size(); ++k)
        sections[k].markupHead = head;
}

#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

#include "HtmlSplitter.h"

struct BookSection;

// Turns the texts a format's reader made into the sections the layout reads: each run of texts
// that read as one (the sections of one path) is cut by an HtmlSplitter, and the pieces become
// sections that share the head of their document. A big book's sections are packed as they are
// cut (see PackedText) and keep no visible text (it is made from their markup when asked for).
// Each section notes the language it is hyphenated in; the layout hyphenates it as it lays it
// out, so that no book waits for its whole text to be hyphenated.
class SectionMaker {
public:
    // The least text a book has for its sections to be held packed.
    static constexpr qint64 kMinPackedBytes = 1024 * 1024;

    // Replaces each run of sections with the same path by the pieces HtmlSplitter makes of it,
    // and frees the readers' copies of the text. Lazy sections and sections already made are
    // left as they are.
    static void normalize(QVector<BookSection>& sections, qsizetype target = HtmlSplitter::kTargetBytes,
                          const QString& language = {});

    // What normalize does with a run of texts that read as one, for a reader that makes its text
    // in parts: `next` gives the texts one at a time (false when there are no more), each freed
    // once read, and the sections are appended to `sections` as they are cut; `cut` is called
    // after each (a packed section's markup comes when the run ends). Parts that continue one
    // text must end before a tag; the text is cut where the whole of it would be. The sections
    // get their document's head once the last part is read.
    struct Run {
        QString path;
        QByteArray breakTag;
        QString language;
        bool pack = false;
        qsizetype target = HtmlSplitter::kTargetBytes;
        bool textsContinue = false;  // the texts are parts of one text, not texts of their own
    };
    static void appendSections(QVector<BookSection>& sections, const Run& run,
                               const std::function<bool(QByteArray&)>& next, const std::function<void()>& cut = {});

    // Whether a book of `bytes` bytes of text has its sections packed.
    static bool packs(qint64 bytes) { return bytes > kMinPackedBytes; }

private:
    // Pieces packed together by another thread, and how many such batches may wait.
    static constexpr size_t kBatchPieces = 16;
    static constexpr size_t kBatchesWaiting = 4;
};

#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

// A section of a book whose HTML is made the first time anyone asks for it, in whichever thread
// that is: a help file's page is decoded when it is shown, laid out, searched or followed into, not
// when the book opens. The page is readied as HtmlSplitter readies a section (repaired, its text
// and counts taken) but not cut: it stays one section, so the book's sections are known at once.
// Until then its counts are guessed from the page's stored size.
class LazySection {
public:
    struct Prepared {
        QByteArray markup;
        QByteArray text;
        int textChars = 0;
        int blocks = 0;
        int images = 0;
        QString language;  // for hyphenation, as the layout reads it
    };

    // `load` gives the page's HTML as UTF-8 (empty when it cannot be read); it is called once,
    // from any thread, and must be safe to call from any. `storedBytes` is the page's size.
    // `language` is the book's, for hyphenation (see HtmlSplitter).
    LazySection(std::function<QByteArray()> load, qint64 storedBytes, QString language = {});

    // The readied page; made here on the first call, which the others wait for.
    const Prepared& prepared() const;
    bool isPrepared() const { return m_ready.load(std::memory_order_acquire); }
    // The counts to estimate the page's height from: the real ones once prepared, else a guess
    // from its stored size (about half of a page's bytes are markup; a block per 100 bytes).
    Prepared estimate() const;

private:
    mutable std::function<QByteArray()> m_load;  // dropped once used
    qint64 m_storedBytes;
    QString m_language;
    mutable std::once_flag m_once;
    mutable std::atomic<bool> m_ready{false};
    mutable Prepared m_prepared;
};

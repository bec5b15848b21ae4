/*
 * Generates a long book of random but repeatable prose and packs it as Mobi or EPUB. The HTML is
 * made first, with byte offsets as link targets; the Mobi writer takes it whole, while the EPUB
 * path cuts it at the page breaks and turns the offsets into file links. The functions that return
 * a path write their file on the first call and give the same path for the rest of the process.
 * The random seed is fixed, so the same chapter count gives the same text each time.
 */
#include "BigBook.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "MobiBookWriter.h"
#include "TestBooks.h"

namespace {

// A lower bound, not an exact size: a chapter grows by whole paragraphs until it reaches this,
// counted from its heading.
constexpr int kChapterBytes = 37000;

// Words are drawn by index with equal chance, so a repeated entry is a weight: "the" fills 3 of 90
// places. Adding or moving entries changes the generated text.
const char* const kWords[] = {
    "harbour",   "tide",    "lamp",    "keeper",  "river",   "morning",  "ledger", "gull",    "rope",    "sail",
    "stone",     "quay",    "ferry",   "winter",  "salt",    "north",    "south",  "wind",    "clerk",   "mill",
    "bridge",    "lantern", "net",     "boat",    "fog",     "island",   "reed",   "marsh",   "bell",    "window",
    "letter",    "copper",  "amber",   "grey",    "narrow",  "quiet",    "long",   "old",     "sunken",  "bitter",
    "walked",    "counted", "mended",  "carried", "watched", "promised", "wrote",  "kept",    "found",   "lost",
    "the",       "the",     "the",     "a",       "of",      "and",      "and",    "in",      "on",      "by",
    "with",      "under",   "across",  "before",  "after",   "slowly",   "again",  "every",   "evening", "season",
    "light",     "water",   "shore",   "road",    "cart",    "market",   "church", "garden",  "library", "station",
    "soundings", "margin",  "weather", "account", "promise", "custom",   "house",  "village", "company", "journey",
};

QByteArray sentence(QRandomGenerator& random)
{
    // 8 to 21 words.
    const int count = 8 + int(random.bounded(14));
    QByteArray s;
    for (int i = 0; i < count; ++i) {
        QByteArray word = kWords[random.bounded(int(std::size(kWords)))];
        if (i == 0)
            word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
        else
            s += ' ';
        // Drawn for the first word too, though that one is never styled. Any added or dropped draw
        // shifts the random sequence and so changes all text after it.
        const quint32 style = random.bounded(40);
        if (i > 0 && style == 0)
            word = "<i>" + word + "</i>";
        else if (i > 0 && style == 1)
            word = "<b>" + word + "</b>";
        s += word;
    }
    return s + '.';
}

QByteArray paragraph(QRandomGenerator& random)
{
    QByteArray p = "<p height=\"2pt\" width=\"1em\" align=\"justify\">";
    const int count = 3 + int(random.bounded(6));
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            p += ' ';
        p += sentence(random);
    }
    return p + "</p>";
}

// Depends on the number alone and draws nothing at random, so the contents and the chapter heading
// get the same title. Number 1 picks adjective 7 and noun 5: "Chapter 1. The Long Bell". The word
// pairs repeat after 84 chapters; the number keeps the titles distinct.
QByteArray chapterTitle(int number)
{
    static const char* const kNouns[] = {"Storm", "Lighthouse", "Station", "Letters", "Garden", "Bell",  "Harbour",
                                         "Tide",  "Ledger",     "Library", "Inn",     "Quay",   "Ferry", "Marsh"};
    static const char* const kAdjectives[] = {"Salt", "Narrow", "Amber", "Silver", "Last",   "Bitter",
                                              "Grey", "Long",   "Old",   "Quiet",  "Copper", "Sunken"};
    return "Chapter " + QByteArray::number(number) + ". The " + kAdjectives[(number * 7) % std::size(kAdjectives)] +
           ' ' + kNouns[(number * 5) % std::size(kNouns)];
}

QByteArray filepos(qsizetype offset)
{
    // Fixed width, so that filling the numbers in moves nothing.
    return QByteArray::number(offset).rightJustified(10, '0');
}

}  // namespace

QByteArray BigBook::html(int chapters)
{
    // Every link target is written as ten zeros first and filled in at the end: the numbers have a
    // fixed width, so filling them in moves nothing.
    const QByteArray unknown = "filepos=" + filepos(0);
    QRandomGenerator random(20261215);
    QByteArray text =
        "<html><head><guide><reference type=\"toc\" title=\"Contents\" " + unknown + " /></guide></head><body>";
    text += "<p height=\"2em\" width=\"0pt\" align=\"center\"><font size=\"7\"><b>";
    text += kTitle;
    text +=
        "</b></font></p><p height=\"1em\" width=\"0pt\" align=\"center\"><i>by</i> Wilhelmina Prost &amp; Daniel "
        "Okonkwo-Reyes</p><p height=\"2pt\" width=\"0pt\" align=\"justify\">";
    text += kFirstSentence;
    text += "</p><p height=\"2pt\" width=\"0pt\" align=\"center\">Breakwater Editions, 1999</p><mbp:pagebreak/>";

    // The order must match the order of the placeholders in the text: the guide reference comes
    // first and points to the contents, then one link for each chapter. The filling loop at the
    // end pairs them by position only.
    QList<qsizetype> targets{text.size()};  // the contents, then each chapter
    text += "<p height=\"2em\" width=\"0pt\"><font size=\"5\"><b>Contents</b></font></p>";
    for (int c = 1; c <= chapters; ++c)
        text += "<p height=\"2pt\" width=\"0pt\" align=\"justify\"><a " + unknown + ">" + chapterTitle(c) + "</a></p>";
    text += "<mbp:pagebreak/>";

    // With 143 chapters this is chapter 128; the lower bound of 1 covers a book of one chapter,
    // where the product rounds down to 0.
    const int deepChapter = std::max(1, int(chapters * 0.9));
    for (int c = 1; c <= chapters; ++c) {
        targets.append(text.size());
        const qsizetype start = text.size();
        text += "<p height=\"2em\" width=\"0pt\"><font size=\"5\"><b>" + chapterTitle(c) + "</b></font></p>";
        bool deepWritten = false;
        while (text.size() - start < kChapterBytes) {
            text += paragraph(random);
            // Goes in once, after the first paragraph that takes the chapter past 18500 bytes. The
            // loop runs on to 37000, so that point is always reached.
            if (c == deepChapter && !deepWritten && text.size() - start > kChapterBytes / 2) {
                text += QByteArray("<p height=\"2pt\" width=\"0pt\" align=\"justify\">") + kDeepSentence + "</p>";
                deepWritten = true;
            }
        }
        if (c == chapters)
            text += QByteArray("<p height=\"2pt\" width=\"0pt\" align=\"justify\">") + kLastSentence + "</p>";
        text += "<mbp:pagebreak/>";
    }
    text += "</body></html>";

    qsizetype at = 0;
    for (const qsizetype target : targets) {
        at = text.indexOf(unknown, at);
        // Skips the 8 bytes of "filepos=" and overwrites the ten zeros. As the length stays the
        // same, the offsets collected earlier remain true, and the next search starts behind this
        // link.
        text.replace(at + 8, 10, filepos(target));
        at += unknown.size();
    }
    return text;
}

QByteArray BigBook::book(int chapters)
{
    MobiBookWriter writer;
    MobiBookWriter::Metadata metadata;
    metadata.title = QString::fromUtf8(kTitle);
    metadata.authors = {QStringLiteral("Wilhelmina Prost"), QStringLiteral("Daniel Okonkwo-Reyes")};
    metadata.publisher = QStringLiteral("Breakwater Editions");
    metadata.date = QStringLiteral("1999");
    metadata.language = QStringLiteral("en");
    writer.setMetadata(metadata);
    writer.setText(html(chapters));
    return writer.book();
}

// Unlike book(), sets no metadata and takes the caller's HTML as it is.
QByteArray BigBook::mobiOf(const QByteArray& html)
{
    MobiBookWriter writer;
    writer.setText(html);
    return writer.book();
}

// The static initialiser runs once, on the first call, and the file is closed before its path is
// returned. 286 chapters of at least 37000 bytes give more than 10.5 million bytes of text. A
// failed open or write ends the process through qFatal. The folder is static as well, so the file
// stays until the program exits.
QString BigBook::doublePath()
{
    static QTemporaryDir folder;
    static const QString file = [] {
        const QString name = folder.filePath(QStringLiteral("big-10mb-text-mobi6.mobi"));
        QFile out(name);
        if (!out.open(QIODevice::WriteOnly) || out.write(book(2 * 143)) < 0)
            qFatal("cannot write the big book to %s", qUtf8Printable(name));
        return name;
    }();
    return file;
}

QString BigBook::path()
{
    static QTemporaryDir folder;
    static const QString file = [] {
        const QString name = folder.filePath(QStringLiteral("big-5mb-text-mobi6.mobi"));
        QFile out(name);
        if (!out.open(QIODevice::WriteOnly) || out.write(book()) < 0)
            qFatal("cannot write the big book to %s", qUtf8Printable(name));
        return name;
    }();
    return file;
}

QByteArray BigBook::epub(int chapters)
{
    QByteArray text = html(chapters);
    // Dropping the head also drops the guide reference, so the filepos links left are those of the
    // contents.
    const qsizetype body = text.indexOf("<body>") + 6;
    text = text.mid(body, text.lastIndexOf("</body>") - body);
    TestBooks::EpubParts parts;
    parts.title = kTitle;
    parts.authors = {"Wilhelmina Prost", "Daniel Okonkwo-Reyes"};
    qsizetype from = 0;
    for (;;) {
        // Each section ends with a page break, 16 bytes long, so the loop leaves nothing behind
        // after the last one.
        const qsizetype cut = text.indexOf("<mbp:pagebreak/>", from);
        if (cut < 0)
            break;
        parts.chapters.append(text.mid(from, cut - from));
        from = cut + 16;
    }
    // The contents link the chapters by file: the title page is ch1.xhtml, the contents ch2.xhtml.
    QByteArray& contents = parts.chapters[1];
    qsizetype at = 0;
    // Link c leads to file c + 2, as two files precede the chapters: the first link becomes
    // href="ch3.xhtml". The 18 bytes replaced are "filepos=" and its ten digits. The offsets
    // themselves are not read, so this relies on the links standing in chapter order.
    for (int c = 1; (at = contents.indexOf("filepos=", at)) >= 0; ++c)
        contents.replace(at, 18, "href=\"ch" + QByteArray::number(c + 2) + ".xhtml\"");
    return TestBooks::makeEpub(parts);
}

// Written once per process, like the Mobi files, in a temporary folder of its own.
QString BigBook::epubPath()
{
    static QTemporaryDir folder;
    static const QString file = [] {
        const QString name = folder.filePath(QStringLiteral("big-5mb-text.epub"));
        QFile out(name);
        if (!out.open(QIODevice::WriteOnly) || out.write(epub()) < 0)
            qFatal("cannot write the big book to %s", qUtf8Printable(name));
        return name;
    }();
    return file;
}

#pragma once

#include <QTextBlock>
#include <QTextDocument>

struct BookContent;

// One section of a book (a chapter, a KF8 part, a CHM page, or a piece of one) as a Qt text
// document. It finds its images and style sheets in the book's resources, and keeps its images
// within the screen. The layout makes these on the window's thread and in its workers alike: it
// only reads the book.
class SectionDocument : public QTextDocument {
public:
    SectionDocument(const BookContent& book, const QString& sectionPath);

    // Parses the section's markup, as HtmlSplitter prepared it, with the book's style sheets
    // (through StyleSheetFilter), its words hyphenated in `language` (none when empty); the
    // default font must be set before.
    void load(const QByteArray& markup, const QString& language = {});

    // Scales images larger than `width` by `height` down to fit (and back up to their own size when
    // the room grows); true when any image changed size.
    bool fitImages(qreal width, qreal height);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    // The body font's size in pixels, which the book's em sizes are taken from.
    qreal bodyPixelSize() const;
    void keepStyledSize(const QTextBlock& heading);

    const BookContent& m_book;
    bool m_hasImages = false;
};

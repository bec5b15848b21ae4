#pragma once

#include <QTextDocument>

struct BookContent;

// One section of a book (a chapter, a KF8 part, a CHM page) as a Qt text document. It finds its
// images and style sheets in the book's resources, and keeps its images within the text width.
class SectionDocument : public QTextDocument {
public:
    SectionDocument(const BookContent& book, const QString& sectionPath);

    // Parses the section's HTML, after the clean-up Qt's HTML reader needs.
    void load(const QString& html);

    // Scales images wider than `width` down to it (and back up to their own size when it grows);
    // true when any image changed size.
    bool fitImages(qreal width);

    // Qt's HTML reader does not know the XML prolog or SVG-wrapped cover images of KF8 parts.
    static QString prepareHtml(const QString& html);
    static QString flattenDeepTables(const QString& html);
    static constexpr int kMaxTableDepth = 6;

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    const BookContent& m_book;
    bool m_hasImages = false;
};

#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "MarkupLexer.h"

class OebPackage;

// Builds the one HTML text of a MOBI 6 book from the spine of an OEB package: each document's body
// in reading order, separated by <mbp:pagebreak/>. MOBI 6 has no files, so the links between them
// become byte offsets into that text: href="file#id" turns into filepos=NNNNNNNNNN (ten digits,
// the width every writer uses) aimed at the start of the tag that carries the id; <img src> turns
// into recindex="NNNNN", the 1-based number of the image among the book's image records.
class MobiTextBuilder {
public:
    explicit MobiTextBuilder(const OebPackage& package);

    // Reads the spine's documents; false, with a reason, when one of them cannot be read.
    bool build(QString* error);

    // UTF-8 HTML text of the book.
    QByteArray text() const { return m_text; }
    // The image files in the order of their records: those the text shows, in order of first use,
    // then the cover when the text does not show it.
    QStringList images() const { return m_images; }
    // Index of the cover in images(), or -1.
    int coverIndex() const { return m_coverIndex; }

private:
    struct Link {
        qsizetype digitsAt;  // where the ten digits of the filepos value start in m_text
        QString target;      // "path#id" or "path"
    };

    void appendGuide();
    void appendBody(const QString& path, const QByteArray& document);
    void appendTag(const QString& path, const MarkupLexer& lexer, const MarkupLexer::Token& token);
    void appendFilepos(const QString& target, QByteArray& tag);
    QString internalTarget(const QString& documentPath, const QString& href) const;
    void resolveLinks();
    int imageIndex(const QString& path);

    const OebPackage& m_package;
    QByteArray m_text;
    QStringList m_images;
    // Every lookup is hashed: a book can hold tens of thousands of pictures and links.
    QHash<QString, int> m_imageIndex;
    int m_coverIndex = -1;
    QHash<QString, qsizetype> m_anchors;
    QList<Link> m_links;
};

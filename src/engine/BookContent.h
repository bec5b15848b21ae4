#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

// What a format reader hands to the layout: the book as a run of HTML sections (its chapters,
// KF8 parts or CHM pages, in reading order) plus the files they refer to and the book's
// properties. Readers fill it; LVDocView owns it for as long as the book is open.
struct BookSection {
    // Path of the section inside the book ("part00002.html", "chapters/part001.html"). Relative
    // links and image names resolve against it. Sections cut from one MOBI 6 text share a path.
    QString path;
    QString html;
};

struct BookContent {
    QVector<BookSection> sections;
    // Images and style sheets by their path inside the book, without a leading slash.
    QHash<QString, QByteArray> resources;
    // Engine property keys ("doc.title", "doc.authors", ...) to their values.
    QHash<QString, QString> properties;

    // The resource at `path`, matched exactly or else regardless of case; null when none.
    const QByteArray* resource(const QString& path) const;

private:
    mutable QHash<QString, QString> m_foldedNames;
};

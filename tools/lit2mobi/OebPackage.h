#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class QXmlStreamReader;

// The package an exploded LIT book consists of: the OPF file's Dublin Core metadata, its manifest,
// spine and guide. Paths are absolute and clean, so that a link from any document can be matched
// to a manifest item by comparing strings.
class OebPackage {
public:
    struct GuideReference {
        QString type;
        QString title;
        QString path;      // absolute, clean
        QString fragment;  // without '#', empty for the document's start
    };

    // Reads the first OPF file found in `folder` or below it. False, with a one-line reason in
    // `error`, when there is none, it cannot be read, or its spine names no document.
    bool read(const QString& folder, QString* error);

    QString title() const { return m_title; }
    QStringList creators() const { return m_creators; }
    QString publisher() const { return m_publisher; }
    QString isbn() const { return m_isbn; }
    QString date() const { return m_date; }
    QStringList contributors() const { return m_contributors; }
    QString rights() const { return m_rights; }
    QString language() const { return m_language; }

    // The documents of the spine, in reading order.
    QStringList spine() const { return m_spine; }
    bool isInSpine(const QString& path) const { return m_spineSet.contains(path); }
    QList<GuideReference> guide() const { return m_guide; }
    // The path of the cover image named by the package's "cover" meta, or empty.
    QString coverImage() const;
    // The media type the manifest gives to `path`, or empty when the manifest does not list it.
    QString mediaType(const QString& path) const;
    // Whether `path` is a file inside the package's folder (through no link that leads out): only
    // such files are read into the book, whatever a damaged or crafted package names.
    bool isInside(const QString& path) const;

private:
    void readMetadataElement(QXmlStreamReader& xml, const QString& name);
    QString resolve(const QString& href) const;

    QString m_opfFolder;
    QString m_canonicalFolder;  // m_opfFolder with every link resolved, once
    QString m_title;
    QStringList m_creators;
    QString m_publisher;
    QString m_isbn;
    QString m_date;
    QStringList m_contributors;
    QString m_rights;
    QString m_language;
    QString m_coverId;
    QHash<QString, QString> m_pathById;
    QHash<QString, QString> m_mediaTypeByPath;
    QStringList m_spine;
    QSet<QString> m_spineSet;
    QList<GuideReference> m_guide;
};

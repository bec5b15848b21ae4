#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Writes a MOBI 6 book: a Palm database of type BOOK, creator MOBI, whose record 0 holds the
// PalmDOC header, the MOBI header, the EXTH metadata and the full title; then the text in
// PalmDOC-compressed records of 4096 bytes each, the image records, and the FLIS, FCIS and
// end-of-file records readers look for.
class MobiBookWriter {
public:
    struct Metadata {
        QString title;
        QStringList authors;
        QString publisher;
        QString isbn;
        QString date;
        QStringList contributors;
        QString rights;
        QString language;  // "en", "fr-CA", ...
    };

    static constexpr int kTextRecordSize = 4096;
    // A Palm database counts its records in 16 bits.
    static constexpr int kMaxRecords = 65535;

    void setMetadata(const Metadata& metadata) { m_metadata = metadata; }
    // The book's HTML text in UTF-8.
    void setText(const QByteArray& text) { m_text = text; }
    // Image records in order; <img recindex="00001"> is the first.
    void setImages(const QList<QByteArray>& images) { m_images = images; }
    // Index in the images of the cover, or -1.
    void setCoverIndex(int index) { m_coverIndex = index; }

    // How many records the book takes: record 0, the text, the images and the three at the end.
    qint64 recordCount() const;
    // The book; empty when it would take more than kMaxRecords records.
    QByteArray book() const;
    // Writes book() to `path` in one piece: a failed write leaves no half book behind. A book of
    // too many records is refused, with a one-line reason: its count would be cut to 16 bits.
    bool write(const QString& path, QString* error) const;

private:
    QByteArray recordZero(int textRecordCount, int firstImageRecord, int lastContentRecord, int flisRecord,
                          int fcisRecord) const;
    QByteArray exth() const;

    Metadata m_metadata;
    QByteArray m_text;
    QList<QByteArray> m_images;
    int m_coverIndex = -1;
};

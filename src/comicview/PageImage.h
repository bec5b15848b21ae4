#pragma once

#include <QImage>
#include <QString>

// One decoded page file: its pixels and the resolution its size is corrected with. A plain value,
// so that a worker can make it and hand it to the window's thread.
class PageImage {
public:
    // Never fails: a file that cannot be read or decoded gives a page without pixels, which the
    // display shows as a placeholder.
    static PageImage decode(const QString& path);
    // A page from its picture, decoded elsewhere (as ComicPageScan::ReadPage reads it).
    static PageImage fromImage(const QImage& image);

    // A page whose file could not be decoded.
    bool isNull() const { return m_image.isNull(); }
    const QImage& image() const { return m_image; }
    int width() const { return m_image.width(); }
    int height() const { return m_image.height(); }
    // Dots per inch as whole numbers, as the size rule takes them.
    int dpiX() const { return m_dpiX; }
    int dpiY() const { return m_dpiY; }

private:
    QImage m_image;
    int m_dpiX = 0;
    int m_dpiY = 0;
};

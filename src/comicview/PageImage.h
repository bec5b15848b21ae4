#pragma once

#include <QImage>
#include <QString>

// One decoded page file: its pixels and the resolution its size is corrected with. A plain value,
// so that a worker can make it and hand it to the window's thread.
class PageImage {
public:
    // Never fails: a file that cannot be read or decoded gives a page without pixels, which the
    // display shows as a placeholder. A page larger than `bound` (when valid) is decoded at the
    // size that fits in it, and keeps its own size as its size.
    static PageImage decode(const QString& path, const QSize& bound = QSize());
    // A page from its picture, decoded elsewhere (as ComicPageScan::ReadPage reads it), perhaps
    // reduced from its own `size`.
    static PageImage fromImage(const QImage& image, const QSize& size = QSize());
    // A page whose pixels are still being decoded: only its size, read from the file's header
    // (its resolution is not known yet).
    static PageImage outline(const QString& path);

    // A page without pixels: its file could not be decoded, or they are on their way.
    bool isNull() const { return m_image.isNull(); }
    bool isOutline() const { return m_outline; }
    const QImage& image() const { return m_image; }
    // Decoded at less than its own size.
    bool isReduced() const { return !m_image.isNull() && m_image.size() != m_size; }
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    // Dots per inch as whole numbers, as the size rule takes them.
    int dpiX() const { return m_dpiX; }
    int dpiY() const { return m_dpiY; }

private:
    QImage m_image;
    QSize m_size{0, 0};
    bool m_outline = false;
    int m_dpiX = 0;
    int m_dpiY = 0;
};

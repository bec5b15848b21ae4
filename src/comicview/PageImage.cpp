#include "PageImage.h"

#include "ComicPageScan.h"

#include <QImageReader>

namespace {

// Qt keeps a JPEG's density as whole dots per metre, truncated, so 300 dpi comes back as
// 299.9994. Adding back the most that truncation can have cost (one dot per metre) before
// truncating returns the file's own whole number.
int dotsPerInch(int dotsPerMeter)
{
    constexpr double kInchesPerMeter = 0.0254;
    return int(dotsPerMeter * kInchesPerMeter + kInchesPerMeter);
}

}  // namespace

PageImage PageImage::decode(const QString& path, const QSize& bound)
{
    QSize size;
    PageImage page = fromImage(ComicPageScan::ReadPage(path, bound, &size));
    if (!page.isNull() && size.isValid())
        page.m_size = size;
    return page;
}

PageImage PageImage::fromImage(const QImage& image, const QSize& size)
{
    PageImage page;
    if (image.isNull())
        return page;
    page.m_image = image;
    page.m_size = size.isValid() ? size : image.size();
    page.m_dpiX = dotsPerInch(image.dotsPerMeterX());
    page.m_dpiY = dotsPerInch(image.dotsPerMeterY());
    return page;
}

PageImage PageImage::outline(const QString& path)
{
    PageImage page;
    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    page.m_size = size.isValid() ? size : QSize(0, 0);
    page.m_outline = true;
    return page;
}

#include "PageImage.h"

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

PageImage PageImage::decode(const QString& path)
{
    PageImage page;
    QImageReader reader(path);
    // Pages are shown as stored; an orientation tag does not turn them.
    reader.setAutoTransform(false);
    if (!reader.read(&page.m_image))
        return page;
    page.m_dpiX = dotsPerInch(page.m_image.dotsPerMeterX());
    page.m_dpiY = dotsPerInch(page.m_image.dotsPerMeterY());
    return page;
}

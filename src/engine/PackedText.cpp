#include "PackedText.h"

#include <zstd.h>

#include <memory>

namespace {

// zstd's first fast level, with tables sized for sections of some kilobytes: a whole big book is
// packed while it is read, so packing must cost far less than reading (about a tenth of cutting
// the text into sections). Book text still packs to about half.
constexpr int kLevel = -1;
constexpr int kWindowLog = 15;
constexpr int kTableLog = 12;

struct CompressContext {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DecompressContext {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// One context per thread, made once: making one for every section would cost more than packing it.
ZSTD_CCtx* compressor()
{
    thread_local std::unique_ptr<ZSTD_CCtx, CompressContext> context([] {
        ZSTD_CCtx* c = ZSTD_createCCtx();
        if (c) {
            ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, kLevel);
            ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, kWindowLog);
            ZSTD_CCtx_setParameter(c, ZSTD_c_hashLog, kTableLog);
            ZSTD_CCtx_setParameter(c, ZSTD_c_chainLog, kTableLog);
        }
        return c;
    }());
    return context.get();
}

ZSTD_DCtx* decompressor()
{
    thread_local std::unique_ptr<ZSTD_DCtx, DecompressContext> context(ZSTD_createDCtx());
    return context.get();
}

}  // namespace

PackedText::PackedText(QByteArray bytes, bool pack) : m_size(bytes.size())
{
    if (pack && bytes.size() >= 64 && compressor()) {
        QByteArray packed(qsizetype(ZSTD_compressBound(size_t(bytes.size()))), Qt::Uninitialized);
        const size_t written =
            ZSTD_compress2(compressor(), packed.data(), size_t(packed.size()), bytes.constData(), size_t(bytes.size()));
        if (!ZSTD_isError(written) && qsizetype(written) < bytes.size()) {
            packed.truncate(qsizetype(written));
            packed.squeeze();
            m_data = std::move(packed);
            m_packed = true;
            return;
        }
    }
    // A buffer that grew as it was written is given back its slack (a shared one is left as it is).
    if (bytes.isDetached() && bytes.capacity() > bytes.size() + bytes.size() / 8)
        bytes.squeeze();
    m_data = std::move(bytes);
}

QByteArray PackedText::bytes() const
{
    if (!m_packed)
        return m_data;
    QByteArray out(m_size, Qt::Uninitialized);
    const size_t read =
        decompressor() ? ZSTD_decompressDCtx(decompressor(), out.data(), size_t(out.size()), m_data.constData(),
                                             size_t(m_data.size()))
                       : size_t(-1);
    // Packed here from a sound copy, it unpacks; should memory fail, the section reads as empty.
    if (ZSTD_isError(read) || qsizetype(read) != m_size)
        return {};
    return out;
}

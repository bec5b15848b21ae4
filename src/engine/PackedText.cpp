#include "PackedText.h"

#include <zstd.h>

#include <memory>

namespace {

// The fastest of zstd's ordinary levels: a whole big book is packed while it is read.
constexpr int kLevel = 1;

struct CompressContext {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DecompressContext {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// One context per thread, made once: making one for every section would cost more than packing it.
ZSTD_CCtx* compressor()
{
    thread_local std::unique_ptr<ZSTD_CCtx, CompressContext> context(ZSTD_createCCtx());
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
        const size_t written = ZSTD_compressCCtx(compressor(), packed.data(), size_t(packed.size()),
                                                 bytes.constData(), size_t(bytes.size()), kLevel);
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

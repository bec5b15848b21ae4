#include "PalmDocCompressor.h"

#include <array>
#include <vector>

namespace {

constexpr int kWindow = 2047;  // the 11-bit distance of a back reference
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 10;  // the 3-bit length of a back reference, plus 3
constexpr int kMaxChain = 64;  // candidates tried per position; enough for text, bounded for odd input
constexpr int kHashSize = 1 << 12;

int hashAt(const unsigned char* p)
{
    return ((p[0] << 7) ^ (p[1] << 4) ^ p[2]) & (kHashSize - 1);
}

// A byte the decoder would read as a command rather than as itself: it must travel inside a
// counted literal run (type bytes 1 to 8).
bool needsEscape(unsigned char c)
{
    return (c >= 0x01 && c <= 0x08) || c >= 0x80;
}

}  // namespace

QByteArray PalmDocCompressor::compress(const QByteArray& block)
{
    const auto* in = reinterpret_cast<const unsigned char*>(block.constData());
    const int n = int(block.size());
    QByteArray out;
    out.reserve(n + n / 8 + 8);

    // Hash chains over three-byte prefixes: head[h] is the latest position with that hash,
    // previous[p] the one before p.
    std::array<int, kHashSize> head;
    head.fill(-1);
    std::vector<int> previous(size_t(n), -1);
    auto insert = [&](int p) {
        if (p + kMinMatch <= n) {
            const int h = hashAt(in + p);
            previous[size_t(p)] = head[size_t(h)];
            head[size_t(h)] = p;
        }
    };

    int i = 0;
    while (i < n) {
        // The longest earlier copy. It must end before i: some decoders copy a back reference as
        // one block, so a copy that overlaps the bytes it produces would read them too early.
        int bestLength = 0;
        int bestDistance = 0;
        if (i + kMinMatch <= n) {
            int candidate = head[size_t(hashAt(in + i))];
            for (int tries = 0; candidate >= 0 && i - candidate <= kWindow && tries < kMaxChain; ++tries) {
                const int distance = i - candidate;
                const int limit = std::min({kMaxMatch, n - i, distance});
                int length = 0;
                while (length < limit && in[candidate + length] == in[i + length])
                    ++length;
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = distance;
                    if (length == kMaxMatch)
                        break;
                }
                candidate = previous[size_t(candidate)];
            }
        }

        if (bestLength >= kMinMatch) {
            const quint16 code = quint16(0x8000 | (bestDistance << 3) | (bestLength - kMinMatch));
            out.append(char(code >> 8));
            out.append(char(code & 0xff));
            for (int k = 0; k < bestLength; ++k)
                insert(i + k);
            i += bestLength;
        } else if (in[i] == ' ' && i + 1 < n && in[i + 1] >= 0x40 && in[i + 1] <= 0x7f) {
            out.append(char(in[i + 1] ^ 0x80));
            insert(i);
            insert(i + 1);
            i += 2;
        } else if (needsEscape(in[i])) {
            // One type byte covers up to eight bytes: plain bytes between escaped ones ride along
            // rather than end the run, so that scattered high bytes cost one byte in eight, not two.
            int run = 1;
            for (int k = 1; k < 8 && i + k < n; ++k) {
                if (needsEscape(in[i + k]))
                    run = k + 1;
            }
            out.append(char(run));
            out.append(reinterpret_cast<const char*>(in + i), run);
            for (int k = 0; k < run; ++k)
                insert(i + k);
            i += run;
        } else {
            out.append(char(in[i]));
            insert(i);
            ++i;
        }
    }
    return out;
}

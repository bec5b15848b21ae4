#pragma once

#include <QByteArray>

// PalmDOC compression (LZ77 with two-byte back references, space-letter pairs and escaped runs) of
// one text record. Every record of a MOBI book is compressed on its own: no reference crosses the
// start of the block, so a reader can decompress any record alone.
class PalmDocCompressor {
public:
    // The compressed form of `block`, which should be at most 4096 bytes (one text record).
    static QByteArray compress(const QByteArray& block);
};

#pragma once

#include <QByteArray>

// Bytes that are read now and then but kept for long: a big book's sections, compressed (zstd)
// while the book is open and unpacked whenever they are read (laid out, searched, followed into),
// which costs some microseconds for a section of a few kilobytes. Book text packs to about
// half. Unpacked bytes are held as they are.
class PackedText {
public:
    PackedText() = default;
    // Holds `bytes`, compressed when `pack` is true and compressing makes them smaller.
    PackedText(QByteArray bytes, bool pack = false);  // NOLINT: a plain QByteArray stands for one

    // The bytes as they were given; safe to call from any thread.
    QByteArray bytes() const;
    // Their size as given, and what is held for them.
    qsizetype size() const { return m_size; }
    qsizetype heldBytes() const { return m_data.size(); }
    bool isEmpty() const { return m_size == 0; }
    bool isPacked() const { return m_packed; }

private:
    QByteArray m_data;
    qsizetype m_size = 0;
    bool m_packed = false;
};

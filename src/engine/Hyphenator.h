#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

struct _HyphenDict;

// Marks the places where the words of a text may break, with soft hyphens (U+00AD), from the
// hyphenation patterns of its language (libhyphen and the system's dictionaries, hyph_*.dic).
// Qt draws a soft hyphen only where a line ends at it. One hyphenator per language is loaded once
// and shared; it only reads its patterns, so any thread may use it.
class Hyphenator {
public:
    // Words shorter than this are left whole.
    static constexpr int kMinLetters = 5;
    static constexpr int kMaxLetters = 64;

    // The hyphenator of `language` (a tag as books give it: "en", "en-us", "ru_RU", "eng"); null
    // when the system has no dictionary for it.
    static std::shared_ptr<const Hyphenator> forLanguage(const QString& language);
    // The language of a Windows language id (as help files give it), as a tag; empty when unknown.
    static QString languageOfLcid(quint32 lcid);
    // Where the dictionaries are looked for; the system's folder unless set (tests).
    static void setDictionaryFolder(const QString& folder);

    ~Hyphenator();
    Hyphenator(const Hyphenator&) = delete;
    Hyphenator& operator=(const Hyphenator&) = delete;

    // The words a caller has had hyphenated, with their soft hyphens (empty when a word has no
    // break): a book repeats its words, and looking one up costs far less than hyphenating it.
    // One per thread.
    struct WordHash {
        using is_transparent = void;
        size_t operator()(std::string_view word) const { return std::hash<std::string_view>()(word); }
    };
    using WordCache = std::unordered_map<std::string, std::string, WordHash, std::equal_to<>>;

    // Appends `text` (UTF-8 character data of HTML: text and character references, no tags) to
    // `out` with soft hyphens in its words. References are copied as they are.
    void hyphenate(QByteArrayView text, QByteArray& out, WordCache& cache) const;
    void hyphenate(QByteArrayView text, QByteArray& out) const;
    // A word with its soft hyphens (for tests and tools).
    QString hyphenatedWord(const QString& word) const;

private:
    explicit Hyphenator(_HyphenDict* dict) : m_dict(dict) {}
    // Appends `word` with its breaks to `out`.
    void appendWord(QStringView word, QString& out) const;
    // The same for a word as UTF-8, through the cache.
    void appendWord(QByteArrayView utf8, QByteArray& out, WordCache& cache) const;

    _HyphenDict* m_dict;
};

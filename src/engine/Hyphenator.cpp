/*
 * Finds the places where words may break with libhyphen's patterns and writes the words out with
 * soft hyphens there. A caller gets its language's shared instance from forLanguage(), which finds
 * and loads the dictionary and keeps the result in a registry, behind the same mutex as the folder
 * setting. hyphenate() then walks the text, copies what is not a word as it stands, and passes
 * words of suitable length through the caller's WordCache to libhyphen.
 */
#include "Hyphenator.h"

#include "TextCodec.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QLocale>

#include <hyphen.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

constexpr char16_t kSoftHyphen = 0x00AD;
constexpr qsizetype kMaxReference = 32;

// Guards the folder and the registry. Both are handed out by reference, so the lock must be held
// for as long as a caller uses them.
std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString& dictionaryFolder()
{
    static QString folder = QStringLiteral("/usr/share/hyphen");
    return folder;
}

// The dictionaries loaded, by language tag as asked for; null where there is none.
QHash<QString, std::shared_ptr<const Hyphenator>>& registry()
{
    static QHash<QString, std::shared_ptr<const Hyphenator>> loaded;
    return loaded;
}

// The dictionary file for a language, or empty: the language and region's own, else the
// language's, else any region's of the language.
QString dictionaryFile(const QString& language)
{
    // "en-us" gives the primary "en" and the region "US": hyph_en_US.dic is tried first, then
    // hyph_en.dic, then the first hyph_en_*.dic by name.
    QString tag = language.trimmed();
    tag.replace(u'-', u'_');
    const qsizetype cut = tag.indexOf(u'_');
    QString primary = (cut < 0 ? tag : tag.left(cut)).toLower();
    const QString region = cut < 0 ? QString() : tag.mid(cut + 1).toUpper();
    if (primary.size() == 3) {
        // Three-letter codes (ISO 639-2) name the same languages as the dictionaries' two letters.
        const QLocale::Language lang = QLocale::codeToLanguage(primary, QLocale::ISO639Part2 | QLocale::ISO639Part3);
        const QString two = lang == QLocale::AnyLanguage ? QString() : QLocale::languageToCode(lang, QLocale::ISO639Part1);
        if (!two.isEmpty())
            primary = two;
    }
    // The tag ends up in a file name and a wildcard pattern, so only the letters a to z pass: a
    // slash or an asterisk would change which files match.
    if (primary.isEmpty() || primary.size() > 3 || !std::all_of(primary.begin(), primary.end(), [](QChar c) {
            return c >= u'a' && c <= u'z';
        }))
        return {};
    const QDir dir(dictionaryFolder());
    QStringList names;
    if (!region.isEmpty() && region.size() <= 4 && std::all_of(region.begin(), region.end(), [](QChar c) {
            return c.isLetterOrNumber() && c.unicode() < 128;
        }))
        names << QStringLiteral("hyph_%1_%2.dic").arg(primary, region);
    names << QStringLiteral("hyph_%1.dic").arg(primary);
    for (const QString& name : names) {
        if (dir.exists(name))
            return dir.filePath(name);
    }
    const QStringList any = dir.entryList({QStringLiteral("hyph_%1_*.dic").arg(primary)}, QDir::Files, QDir::Name);
    return any.isEmpty() ? QString() : dir.filePath(any.first());
}

// Loads a dictionary, whatever charset its first line names: libhyphen breaks UTF-8 words only
// with a UTF-8 dictionary, so others (the Russian one is KOI8-R) are converted first.
HyphenDict* loadDictionary(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 16 * 1024 * 1024)
        return nullptr;
    QByteArray bytes = file.readAll();
    const qsizetype lineEnd = bytes.indexOf('\n');
    if (lineEnd < 0)
        return nullptr;
    const QByteArray charset = bytes.left(lineEnd).trimmed();
    if (charset.toUpper() != "UTF-8")
        bytes = "UTF-8\n" + TextCodec::decode(bytes.mid(lineEnd + 1), charset).toUtf8();
    // The stream reads `bytes` in place, so the array must stay alive and unchanged until
    // fclose().
    FILE* memory = fmemopen(bytes.data(), size_t(bytes.size()), "r");
    if (!memory)
        return nullptr;
    HyphenDict* dict = hnj_hyphen_load_file(memory);
    std::fclose(memory);
    return dict;
}

}  // namespace

std::shared_ptr<const Hyphenator> Hyphenator::forLanguage(const QString& language)
{
    const QString key = language.trimmed().toLower();
    if (key.isEmpty())
        return nullptr;
    // Held through the load as well, so that two threads asking for one language do not both read
    // its dictionary.
    std::lock_guard lock(registryMutex());
    auto& loaded = registry();
    const auto it = loaded.constFind(key);
    if (it != loaded.constEnd())
        return it.value();
    std::shared_ptr<const Hyphenator> hyphenator;
    const QString path = dictionaryFile(key);
    if (!path.isEmpty()) {
        if (HyphenDict* dict = loadDictionary(path))
            hyphenator.reset(new Hyphenator(dict));
    }
    // Stored even when null, so that a language without a dictionary costs one search of the
    // folder, not one for each call.
    loaded.insert(key, hyphenator);
    return hyphenator;
}

void Hyphenator::setDictionaryFolder(const QString& folder)
{
    std::lock_guard lock(registryMutex());
    dictionaryFolder() = folder;
    // What was found or missed in the old folder no longer holds. Hyphenators already handed out
    // live on through their shared pointers.
    registry().clear();
}

QString Hyphenator::languageOfLcid(quint32 lcid)
{
    // The primary language of a Windows language id: the low ten bits.
    static const QHash<quint32, QString> languages{
        {0x01, "ar"}, {0x02, "bg"}, {0x03, "ca"}, {0x05, "cs"}, {0x06, "da"}, {0x07, "de"}, {0x08, "el"},
        {0x09, "en"}, {0x0a, "es"}, {0x0b, "fi"}, {0x0c, "fr"}, {0x0e, "hu"}, {0x0f, "is"}, {0x10, "it"},
        {0x13, "nl"}, {0x14, "nb"}, {0x15, "pl"}, {0x16, "pt"}, {0x18, "ro"}, {0x19, "ru"}, {0x1a, "hr"},
        {0x1b, "sk"}, {0x1d, "sv"}, {0x1f, "tr"}, {0x22, "uk"}, {0x24, "sl"}, {0x25, "et"}, {0x26, "lv"},
        {0x27, "lt"}, {0x2d, "eu"}, {0x36, "af"}, {0x3e, "ms"}, {0x56, "gl"},
    };
    // 0x0409 & 0x3ff is 0x09, "en": the bits above, which tell the regions apart, are dropped.
    return languages.value(lcid & 0x3ff);
}

Hyphenator::~Hyphenator()
{
    hnj_hyphen_free(m_dict);
}

void Hyphenator::appendWord(QStringView word, QString& out) const
{
    // The patterns are matched against the lower-case word, but the original letters are written
    // out. One index serves both, so a word whose length changes in lower case (U+0130 becomes two
    // characters) is copied without breaks.
    const QString lower = word.toString().toLower();
    const QByteArray utf8 = lower.toUtf8();
    if (lower.size() != word.size()) {
        out += word;
        return;
    }
    // libhyphen needs five bytes beyond the word. Each entry is a digit, and an odd one allows a
    // break after its character; the '0' filled in is even, so it means no break.
    std::vector<char> hyphens(size_t(utf8.size()) + 5, '0');
    char** rep = nullptr;
    int* pos = nullptr;
    int* cut = nullptr;
    const bool ok = hnj_hyphen_hyphenate3(m_dict, utf8.constData(), int(utf8.size()), hyphens.data(), nullptr, &rep,
                                          &pos, &cut, 2, 3, 2, 2) == 0;
    // The hyphens are counted in characters (libhyphen folds a UTF-8 word's bytes back).
    for (qsizetype i = 0; i < word.size(); ++i) {
        out += word[i];
        // With the digits "01000" a five-letter word gets its soft hyphen after the second letter.
        // A break with an entry in `rep` changes the spelling at the line end, which a soft hyphen
        // cannot express, so it is left out.
        if (ok && i + 1 < word.size() && (hyphens[size_t(i)] & 1) && !(rep && rep[i]))
            out += QChar(kSoftHyphen);
    }
    if (rep) {
        // `rep` has a slot for each byte of the word, not for each character, hence the count by
        // utf8.size().
        for (qsizetype i = 0; i < utf8.size(); ++i)
            std::free(rep[i]);
        std::free(rep);
    }
    std::free(pos);
    std::free(cut);
}

QString Hyphenator::hyphenatedWord(const QString& word) const
{
    QString out;
    appendWord(word, out);
    return out;
}

void Hyphenator::appendWord(QByteArrayView utf8, QByteArray& out, WordCache& cache) const
{
    constexpr size_t kMaxCached = 200000;
    const std::string_view key(utf8.data(), size_t(utf8.size()));
    auto it = cache.find(key);
    if (it == cache.end()) {
        // Emptying the whole cache bounds its memory; words that still come up fill it again.
        if (cache.size() >= kMaxCached)
            cache.clear();
        QString hyphenated;
        const QString word = QString::fromUtf8(utf8);
        appendWord(word, hyphenated);
        // Only soft hyphens are ever added, so equal sizes mean that the word has no break. The
        // empty entry records that, and the word's own bytes are copied below.
        const QByteArray bytes = hyphenated.size() == word.size() ? QByteArray() : hyphenated.toUtf8();
        it = cache.emplace(std::string(key), std::string(bytes.constData(), size_t(bytes.size()))).first;
    }
    if (it->second.empty())
        out.append(utf8.data(), utf8.size());
    else
        out.append(it->second.data(), qsizetype(it->second.size()));
}

void Hyphenator::hyphenate(QByteArrayView text, QByteArray& out) const
{
    WordCache cache;
    hyphenate(text, out, cache);
}

void Hyphenator::hyphenate(QByteArrayView text, QByteArray& out, WordCache& cache) const
{
    // Most text is ASCII: its words are found in the bytes. A run with other characters is
    // decoded and split at whatever is not a letter (a curly apostrophe, a dash).
    const char* d = text.data();
    const qsizetype n = text.size();
    const auto asciiLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    qsizetype k = 0;
    while (k < n) {
        const char c = d[k];
        if (c == '&') {
            // A character reference goes over whole.
            qsizetype end = k + 1;
            // A soft hyphen inside a reference would destroy it. The semicolon is optional, and a
            // lone ampersand, as in "a & b", is copied by itself.
            while (end < n && end - k < kMaxReference && (asciiLetter(d[end]) || (d[end] >= '0' && d[end] <= '9') || d[end] == '#'))
                ++end;
            if (end < n && d[end] == ';')
                ++end;
            out.append(d + k, end - k);
            k = end;
            continue;
        }
        if (!asciiLetter(c) && static_cast<unsigned char>(c) < 0x80) {
            qsizetype end = k + 1;
            while (end < n && !asciiLetter(d[end]) && static_cast<unsigned char>(d[end]) < 0x80 && d[end] != '&')
                ++end;
            out.append(d + k, end - k);
            k = end;
            continue;
        }
        qsizetype end = k;
        bool ascii = true;
        while (end < n && (asciiLetter(d[end]) || static_cast<unsigned char>(d[end]) >= 0x80)) {
            ascii = ascii && asciiLetter(d[end]);
            ++end;
        }
        const QByteArrayView run(d + k, end - k);
        k = end;
        if (ascii) {
            if (run.size() >= kMinLetters && run.size() <= kMaxLetters)
                appendWord(run, out, cache);
            else
                out.append(run.data(), run.size());
            continue;
        }
        const QString decoded = QString::fromUtf8(run);
        // Stretches of letters and of other characters take turns: "don’t" gives "don", the
        // apostrophe and "t", each copied whole because it is shorter than kMinLetters. The limits
        // count UTF-16 units here, not bytes.
        for (qsizetype i = 0; i < decoded.size();) {
            qsizetype j = i;
            const bool letters = decoded[i].isLetter();
            while (j < decoded.size() && decoded[j].isLetter() == letters)
                ++j;
            const QByteArray part = QStringView(decoded).mid(i, j - i).toUtf8();
            if (letters && j - i >= kMinLetters && j - i <= kMaxLetters)
                appendWord(part, out, cache);
            else
                out += part;
            i = j;
        }
    }
}

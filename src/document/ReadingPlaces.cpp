/*
 * Remembers where the reader stopped in a book, as one settings entry for each state of a file.
 * The caller gets a key from keyOf and hands it to Read or Write with the settings. Write clamps
 * the numbers to the ranges that parse accepts, so Read gets back what was stored. An empty key,
 * given for a path that is not a file, makes Read return nothing and Write do nothing.
 */
#include "ReadingPlaces.h"

#include "SettingsKeys.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// An entry's value: "section;offset;zoom;time written (ms since the epoch)", all numbers.
constexpr int kFields = 4;

struct Entry {
    ReadingPlaces::Place place;
    qint64 written = 0;
};

std::optional<Entry> parse(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QStringList fields = value.toString().split(u';');
    if (fields.size() != kFields)
        return std::nullopt;
    bool ok[kFields] = {};
    Entry entry;
    entry.place.section = fields[0].toInt(&ok[0]);
    entry.place.offset = fields[1].toInt(&ok[1]);
    entry.place.zoom = fields[2].toInt(&ok[2]);
    entry.written = fields[3].toLongLong(&ok[3]);
    // An empty or non-numeric field fails its conversion, so "3;120;-1;5000" is accepted and
    // "3;;0;5000" is not. Zoom may go down to -1, the others to 0.
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) || entry.place.section < 0 ||
        entry.place.offset < 0 || entry.place.zoom < -1)
        return std::nullopt;
    return entry;
}

}  // namespace

QString ReadingPlaces::keyOf(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return QString();
    // Size and modification time are part of the identity: a book that is changed or moved gets a
    // new key and starts without a place.
    const QString identity = info.absoluteFilePath() + u'\n' + QString::number(info.size()) + u'\n' +
                             QString::number(info.lastModified().toMSecsSinceEpoch());
    // Hashed: settings keys cannot hold every character a path can.
    return QString::fromLatin1(QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha1).toHex());
}

std::optional<ReadingPlaces::Place> ReadingPlaces::Read(QSettings& settings, const QString& key)
{
    if (key.isEmpty())
        return std::nullopt;
    settings.beginGroup(QString::fromLatin1(SettingsKeys::kReadingPlaceGroup));
    const std::optional<Entry> entry = parse(settings.value(key));
    // The group is closed before either return, or the caller's later keys would land inside it.
    settings.endGroup();
    if (!entry)
        return std::nullopt;
    return entry->place;
}

void ReadingPlaces::Write(QSettings& settings, const QString& key, const Place& place)
{
    if (key.isEmpty())
        return;
    settings.beginGroup(QString::fromLatin1(SettingsKeys::kReadingPlaceGroup));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    settings.setValue(key, QStringLiteral("%1;%2;%3;%4")
                               .arg(std::max(0, place.section))
                               .arg(std::max(0, place.offset))
                               .arg(std::max(-1, place.zoom))
                               .arg(now));
    // Past the bound the oldest go, damaged entries first.
    const QStringList keys = settings.childKeys();
    if (keys.size() > kMaxBooks) {
        std::vector<std::pair<qint64, QString>> ages;
        ages.reserve(size_t(keys.size()));
        for (const QString& other : keys) {
            const std::optional<Entry> entry = other == key ? std::nullopt : parse(settings.value(other));
            // The entry just written ranks after one written in the same millisecond; -1 puts
            // unreadable ones first.
            ages.emplace_back(other == key ? now + 1 : entry ? entry->written : -1, other);
        }
        std::sort(ages.begin(), ages.end());
        // With kMaxBooks + 2 entries, indexes 0 and 1 are removed.
        for (size_t i = 0; i + kMaxBooks < ages.size(); ++i)
            settings.remove(ages[i].second);
    }
    settings.endGroup();
    // Written now, through a file written whole and then put in place of the old one.
    settings.sync();
}

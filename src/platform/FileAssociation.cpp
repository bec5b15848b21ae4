#include "FileAssociation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamWriter>

#include <algorithm>

#include <unistd.h>

namespace {

constexpr int kIconSizes[] = {16, 32, 48, 64, 128};

const QString kAddedGroup = QStringLiteral("[Added Associations]");
const QString kDefaultGroup = QStringLiteral("[Default Applications]");

enum class WriteResult { Unchanged, Written, Failed };

// Replaces the file only when its content differs, through a temporary file renamed over it.
WriteResult writeIfChanged(const QString& path, const QByteArray& content)
{
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == content)
        return WriteResult::Unchanged;
    current.close();
    if (!QDir().mkpath(QFileInfo(path).path()))
        return WriteResult::Failed;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return WriteResult::Failed;
    if (file.write(content) != content.size()) {
        file.cancelWriting();
        return WriteResult::Failed;
    }
    return file.commit() ? WriteResult::Written : WriteResult::Failed;
}

// A desktop entry's string value: backslashes and control characters escaped.
QString escapedValue(const QString& text)
{
    QString value;
    for (const QChar c : text) {
        if (c == u'\\')
            value += QLatin1String("\\\\");
        else if (c == u'\n')
            value += QLatin1String("\\n");
        else if (c == u'\t')
            value += QLatin1String("\\t");
        else if (c == u'\r')
            value += QLatin1String("\\r");
        else
            value += c;
    }
    return value;
}

// One argument of an Exec value, as launchers read it back. Quoted whole when it holds a character
// the launcher would split or expand at, with the four characters that stay special inside quotes
// escaped; left bare otherwise, since some readers (xdg-mime's among them) take the first word of
// Exec as it stands. "%" is doubled so it is no field code. The value's own escaping comes last,
// because readers undo it first: a backslash in a path ends up as four.
QString execArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool needsQuotes = argument.isEmpty() || std::any_of(argument.begin(), argument.end(),
                                                               [](QChar c) { return reserved.contains(c); });
    QString written;
    if (needsQuotes) {
        written = QStringLiteral("\"");
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                written += u'\\';
            written += c;
        }
        written += u'"';
    } else {
        written = argument;
    }
    written.replace(u'%', QLatin1String("%%"));
    return escapedValue(written);
}

// The key of a "key=value" line of a desktop-entry-style file; empty for headers and comments.
QString keyOf(const QString& line)
{
    const QString trimmed = line.trimmed();
    const qsizetype equals = trimmed.indexOf(u'=');
    if (trimmed.startsWith(u'#') || trimmed.startsWith(u'[') || equals <= 0)
        return {};
    return trimmed.left(equals).trimmed();
}

enum class Place { Last, First };

// Puts `entry` into the list of each of `types` under `group`, adding the group and the lines
// that are missing. Lines that already say what is wanted, and all other lines, stay as they are.
void addToGroup(QStringList& lines, const QString& group, const QStringList& types, const QString& entry, Place place)
{
    qsizetype start = 0;
    while (start < lines.size() && lines[start].trimmed() != group)
        ++start;
    if (start == lines.size()) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines << QString();
        lines << group;
        start = lines.size() - 1;
    }
    qsizetype end = start + 1;
    while (end < lines.size() && !lines[end].trimmed().startsWith(u'['))
        ++end;

    for (const QString& type : types) {
        qsizetype found = -1;
        for (qsizetype i = start + 1; i < end && found < 0; ++i) {
            if (keyOf(lines[i]) == type)
                found = i;
        }
        if (found < 0) {
            // After the group's last line, so the blank lines that part groups stay between them.
            qsizetype at = end;
            while (at > start + 1 && lines[at - 1].trimmed().isEmpty())
                --at;
            lines.insert(at, type + u'=' + entry + u';');
            ++end;
            continue;
        }
        const QString& line = lines[found];
        QStringList entries = line.mid(line.indexOf(u'=') + 1).split(u';', Qt::SkipEmptyParts);
        for (QString& item : entries)
            item = item.trimmed();
        entries.removeAll(QString());
        if (place == Place::Last) {
            if (entries.contains(entry))
                continue;
            entries << entry;
        } else {
            if (entries.value(0) == entry)
                continue;
            entries.removeAll(entry);
            entries.prepend(entry);
        }
        lines[found] = type + u'=' + entries.join(u';') + u';';
    }
}

void startDetached(const QString& program, const QStringList& arguments)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return;
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.startDetached();
}

}  // namespace

FileAssociation::FileAssociation(Places places, std::vector<FileType> types)
    : m_places(std::move(places)), m_types(std::move(types)), m_elevated(IsProcessElevated()), m_runTool(startDetached)
{
}

bool FileAssociation::IsProcessElevated()
{
    return ::geteuid() == 0;
}

QStringList FileAssociation::SplitList(const QString& text)
{
    QStringList items = text.split(u';');
    if (items.last().isEmpty())
        items.removeLast();
    return items;
}

QString FileAssociation::MimeTypeOf(const QString& extension) const
{
    for (const FileType& type : m_types) {
        if (extension == type.extension)
            return type.mimeType;
    }
    return {};
}

void FileAssociation::RegisterFileTypes()
{
    QStringList extensions;
    for (const FileType& type : m_types)
        extensions << type.extension;
    RegisterFileTypes(extensions.join(u';'));
}

void FileAssociation::RegisterFileTypes(const QString& extensionList)
{
    m_capabilities.clear();
    m_definitions.clear();
    m_associations.clear();
    m_defaults.clear();
    for (const QString& item : SplitList(extensionList)) {
        if (item.isEmpty())
            continue;
        const QString extension = item.startsWith(u'.') ? item : u'.' + item;
        const QString mimeType = MimeTypeOf(extension);
        if (mimeType.isEmpty())
            continue;
        RegisterExtension(mimeType, extension.mid(1) + QLatin1String(" file"), extension);
    }
    if (m_definitions.empty())
        return;

    writeDesktopEntry();
    writeMimePackage();
    writeMimeAppsList();
    installIcons();
}

void FileAssociation::RegisterExtension(const QString& mimeType, const QString& description, const QString& extension)
{
    RegisterCapabilities(mimeType);
    const bool defined = std::any_of(m_definitions.begin(), m_definitions.end(),
                                     [&](const TypeDefinition& definition) { return definition.mimeType == mimeType; });
    if (!defined)
        m_definitions.push_back({mimeType, description, u'*' + extension});
    if (!m_associations.contains(mimeType))
        m_associations << mimeType;
    if (m_elevated)
        MakeDefaultHandler(mimeType);
}

void FileAssociation::RegisterCapabilities(const QString& mimeType)
{
    if (!m_capabilities.contains(mimeType))
        m_capabilities << mimeType;
}

void FileAssociation::MakeDefaultHandler(const QString& mimeType)
{
    if (!m_defaults.contains(mimeType))
        m_defaults << mimeType;
}

QByteArray FileAssociation::desktopEntry() const
{
    QString entry = QStringLiteral(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Pagora\n"
        "Comment=Read ebooks and comic archives\n");
    // The file is the program's only argument, as when a book is named on the command line.
    entry += QLatin1String("Exec=") + execArgument(m_places.executable) + QLatin1String(" %f\n");
    entry += QLatin1String("Icon=") + QLatin1String(kIconName) + u'\n';
    entry += QLatin1String("Terminal=false\n");
    entry += QLatin1String("MimeType=") + m_capabilities.join(u';') + QLatin1String(";\n");
    entry += QLatin1String("Categories=Office;Viewer;\n");
    return entry.toUtf8();
}

QByteArray FileAssociation::mimePackage() const
{
    QByteArray package;
    QXmlStreamWriter xml(&package);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeDefaultNamespace(QStringLiteral("http://www.freedesktop.org/standards/shared-mime-info"));
    xml.writeStartElement(QStringLiteral("mime-info"));
    for (const TypeDefinition& definition : m_definitions) {
        xml.writeStartElement(QStringLiteral("mime-type"));
        xml.writeAttribute(QStringLiteral("type"), definition.mimeType);
        xml.writeTextElement(QStringLiteral("comment"), definition.comment);
        xml.writeEmptyElement(QStringLiteral("glob"));
        xml.writeAttribute(QStringLiteral("pattern"), definition.glob);
        // File managers show the type with the program's icon, as the system did for the
        // program's own files; without it they fall back to a generic document.
        xml.writeEmptyElement(QStringLiteral("icon"));
        xml.writeAttribute(QStringLiteral("name"), QLatin1String(kIconName));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return package;
}

QByteArray FileAssociation::mimeAppsList(const QByteArray& current) const
{
    QStringList lines = QString::fromUtf8(current).split(u'\n');
    if (lines.last().isEmpty())
        lines.removeLast();
    const QString entry = QString::fromLatin1(kDesktopEntryId);
    // Listed last, an association offers the program without taking the place of the reader the
    // user already has; only the default puts it first.
    addToGroup(lines, kAddedGroup, m_associations, entry, Place::Last);
    if (!m_defaults.isEmpty())
        addToGroup(lines, kDefaultGroup, m_defaults, entry, Place::First);
    return (lines.join(u'\n') + u'\n').toUtf8();
}

void FileAssociation::writeDesktopEntry()
{
    if (m_places.dataHome.isEmpty() || m_places.executable.isEmpty())
        return;
    const QString folder = m_places.dataHome + QLatin1String("/applications");
    const WriteResult result = writeIfChanged(folder + u'/' + QLatin1String(kDesktopEntryId), desktopEntry());
    // The cache is checked too: the tool may have been missing when the entry was written.
    if (result == WriteResult::Written ||
        (result == WriteResult::Unchanged && !QFileInfo::exists(folder + QLatin1String("/mimeinfo.cache"))))
        m_runTool(QStringLiteral("update-desktop-database"), {folder});
}

void FileAssociation::writeMimePackage()
{
    if (m_places.dataHome.isEmpty())
        return;
    const QString folder = m_places.dataHome + QLatin1String("/mime");
    const WriteResult result =
        writeIfChanged(folder + QLatin1String("/packages/") + QLatin1String(kMimePackage), mimePackage());
    if (result == WriteResult::Written ||
        (result == WriteResult::Unchanged && !QFileInfo::exists(folder + QLatin1String("/mime.cache"))))
        m_runTool(QStringLiteral("update-mime-database"), {folder});
}

void FileAssociation::writeMimeAppsList()
{
    if (m_places.configHome.isEmpty())
        return;
    const QString path = m_places.configHome + QLatin1String("/mimeapps.list");
    QFile current(path);
    QByteArray content;
    if (current.exists()) {
        // A list that exists but cannot be read is left alone rather than replaced by ours alone.
        if (!current.open(QIODevice::ReadOnly))
            return;
        content = current.readAll();
        current.close();
    }
    writeIfChanged(path, mimeAppsList(content));
}

void FileAssociation::installIcons()
{
    if (m_places.dataHome.isEmpty() || m_places.iconFolder.isEmpty())
        return;
    const QString theme = m_places.dataHome + QLatin1String("/icons/hicolor/");
    const QString name = QLatin1String(kIconName);
    const auto install = [](const QString& source, const QString& target) {
        QFile file(source);
        if (file.open(QIODevice::ReadOnly))
            writeIfChanged(target, file.readAll());
    };
    for (const int size : kIconSizes) {
        install(m_places.iconFolder + QStringLiteral("/app-%1.png").arg(size),
                theme + QStringLiteral("%1x%1/apps/").arg(size) + name + QLatin1String(".png"));
    }
    install(m_places.iconFolder + QLatin1String("/app.svg"),
            theme + QLatin1String("scalable/apps/") + name + QLatin1String(".svg"));
}

/*
 * Turns a file name given as bytes into a path Qt can open. The round trip through QString decides
 * the way: a name that survives it is used as decoded, another gets a symbolic link in a temporary
 * folder that is made on first need. The link's target is the name exactly as given, so a relative
 * name must go through absoluteLocalName first; otherwise it would be looked up from the link's
 * own folder.
 */
#include "FileNameAliases.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>

#include <unistd.h>

FileNameAliases::FileNameAliases() = default;

FileNameAliases::~FileNameAliases() = default;

bool FileNameAliases::isRepresentable(const QByteArray& localName)
{
    return QFile::encodeName(QFile::decodeName(localName)) == localName;
}

QByteArray FileNameAliases::absoluteLocalName(const QByteArray& localName)
{
    if (localName.isEmpty())
        return localName;
    if (isRepresentable(localName))
        return QFile::encodeName(QFileInfo(QFile::decodeName(localName)).absoluteFilePath());
    if (localName.startsWith('/'))
        return localName;
    // The current folder's own bytes: its name need not be representable either.
    QByteArray folder(4096, '\0');
    while (!::getcwd(folder.data(), size_t(folder.size()))) {
        if (errno != ERANGE)
            return localName;
        // ERANGE means the path did not fit, so the buffer doubles, from 4096 to 8192 and so on.
        folder.resize(folder.size() * 2);
    }
    folder.truncate(qsizetype(qstrlen(folder.constData())));
    return folder + (folder.endsWith('/') ? "" : "/") + localName;
}

QString FileNameAliases::readablePath(const QByteArray& localName)
{
    const QString decoded = QFile::decodeName(localName);
    if (isRepresentable(localName))
        return decoded;
    if (const auto known = m_links.constFind(localName); known != m_links.cend())
        return *known;
    if (!m_folder) {
        m_folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/pagora-names-XXXXXX"));
        if (!m_folder->isValid()) {
            // Dropping the invalid folder lets the next call try again.
            m_folder.reset();
            return decoded;
        }
    }
    // A folder per link, so that two names that decode alike keep apart.
    const QString folder = m_folder->filePath(QString::number(m_links.size() + 1));
    const QString link = folder + u'/' + QFileInfo(decoded).fileName();
    if (!QDir().mkpath(folder) || ::symlink(localName.constData(), QFile::encodeName(link).constData()) != 0)
        return decoded;
    m_links.insert(localName, link);
    return link;
}

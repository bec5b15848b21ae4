#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>

class QTemporaryDir;

// File names on disk are bytes; Qt's strings hold only names that decode in the locale's
// encoding (UTF-8), so a name in another encoding (Latin-1 bytes, say) cannot be opened through
// a string made from it. For such a name this class makes a symbolic link whose own name Qt can
// hold, in a private folder that goes with the object, and hands out the link's path. The
// application owns one for the run.
class FileNameAliases {
public:
    FileNameAliases();
    ~FileNameAliases();

    // True when `localName` comes back unchanged from a trip through a QString.
    static bool isRepresentable(const QByteArray& localName);
    // `localName` made absolute against the current folder, cleaned when it is representable.
    static QByteArray absoluteLocalName(const QByteArray& localName);

    // A path through which Qt opens the file named `localName`: the name itself when it is
    // representable, otherwise a link to it named like the file (undecodable bytes shown as
    // U+FFFD). When no link can be made, the name as decoded, which names no file.
    QString readablePath(const QByteArray& localName);

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    QHash<QByteArray, QString> m_links;
};

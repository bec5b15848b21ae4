#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Makes Pagora the reader of its file types the freedesktop way: a desktop entry that starts the
// program where it is now, a shared-mime-info package that names the types by their extensions,
// the types listed for the program in mimeapps.list (and made its defaults when it runs as
// administrator), and the program's icon in the hicolor theme. The program does this on every
// start, so the registration follows it when it moves.
//
// Nothing here reports a failure: a folder that cannot be written simply keeps what it had. Files
// whose content is already right are not written again, and every file is replaced whole, so an
// interrupted start never leaves half of one.
class FileAssociation {
public:
    // Where the files go. An empty folder leaves out what belongs there.
    struct Places {
        QString dataHome;    // $XDG_DATA_HOME: applications/, mime/ and icons/
        QString configHome;  // $XDG_CONFIG_HOME: mimeapps.list
        QString executable;  // absolute path of the program the desktop entry starts
        QString iconFolder;  // the application icon as app-<size>.png and app.svg
    };

    // A kind of file the program reads: its extension (with its dot, lower case) and MIME type.
    struct FileType {
        QString extension;
        QString mimeType;
    };

    // Refreshes a database after its files changed, given the tool's name and its arguments; the
    // tool may not be installed at all.
    using ToolRunner = std::function<void(const QString& program, const QStringList& arguments)>;

    static constexpr char kDesktopEntryId[] = "pagora.desktop";
    static constexpr char kMimePackage[] = "pagora.xml";
    static constexpr char kIconName[] = "pagora";

    // `types` are the kinds of file the program reads, as its format table declares them.
    FileAssociation(Places places, std::vector<FileType> types);

    // Whether the program is also made the default reader; IsProcessElevated() unless set.
    void setElevated(bool elevated) { m_elevated = elevated; }
    // The default starts the tool found on the search path, detached and with its output
    // discarded.
    void setToolRunner(ToolRunner runner) { m_runTool = std::move(runner); }

    // The whole registration for every item of `extensionList`: empty items are skipped, an item
    // without a leading dot gets one, and an extension that is none of the types is left out.
    void RegisterFileTypes(const QString& extensionList);
    // The whole registration for every type.
    void RegisterFileTypes();

    // Adds one type to what RegisterFileTypes writes: its definition with `description` and the
    // glob of `extension`, the program's association with it, and, when elevated, the default.
    void RegisterExtension(const QString& mimeType, const QString& description, const QString& extension);
    // Declares in the desktop entry that the program opens `mimeType`.
    void RegisterCapabilities(const QString& mimeType);
    // Makes the program the first choice for `mimeType`.
    void MakeDefaultHandler(const QString& mimeType);

    // Running as administrator (effective user 0).
    static bool IsProcessElevated();
    // The items between semicolons, empty ones included; a semicolon at the very end opens no
    // further item.
    static QStringList SplitList(const QString& text);
    // The MIME type Pagora registers for `extension` (with its dot, lower case); empty if none.
    QString MimeTypeOf(const QString& extension) const;

private:
    struct TypeDefinition {
        QString mimeType;
        QString comment;
        QString glob;
    };

    QByteArray desktopEntry() const;
    QByteArray mimePackage() const;
    QByteArray mimeAppsList(const QByteArray& current) const;
    void writeDesktopEntry();
    void writeMimePackage();
    void writeMimeAppsList();
    void installIcons();

    Places m_places;
    std::vector<FileType> m_types;
    bool m_elevated;
    ToolRunner m_runTool;

    // Gathered by the Register... functions, written by RegisterFileTypes.
    QStringList m_capabilities;
    std::vector<TypeDefinition> m_definitions;
    QStringList m_associations;
    QStringList m_defaults;
};

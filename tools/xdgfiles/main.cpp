// Writes the desktop entry, the MIME package and the icons of a system-wide installation:
//     pagora_xdg_files DATA_FOLDER PROGRAM ICON_FOLDER
// DATA_FOLDER is the installation's share/ folder, PROGRAM the installed program's final path.
// The files are the ones the program writes for its user on every start, so the two never differ.
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

#include "FileAssociation.h"
#include "FormatTable.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: pagora_xdg_files DATA_FOLDER PROGRAM ICON_FOLDER\n");
        return 2;
    }
    const QString dataFolder = args[1];
    // No mimeapps.list: choosing readers is left to each user. The installation refreshes the
    // databases itself, and only when it installs in place.
    FileAssociation association({dataFolder, QString(), args[2], args[3]}, FormatTable::fileTypes());
    association.setElevated(false);
    association.setToolRunner([](const QString&, const QStringList&) {});
    association.RegisterFileTypes();

    // The registration is silent; here a missing file must fail the installation.
    const QStringList written = {QStringLiteral("/applications/") + QLatin1String(FileAssociation::kDesktopEntryId),
                                 QStringLiteral("/mime/packages/") + QLatin1String(FileAssociation::kMimePackage),
                                 QStringLiteral("/icons/hicolor/scalable/apps/pagora.svg")};
    for (const QString& file : written) {
        if (!QFileInfo::exists(dataFolder + file)) {
            std::fprintf(stderr, "pagora_xdg_files: could not write %s\n", qPrintable(dataFolder + file));
            return 1;
        }
    }
    return 0;
}

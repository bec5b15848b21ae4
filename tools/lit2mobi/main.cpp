// lit2mobi: converts a Microsoft Reader book into a MOBI 6 book for Pagora.
//
//   lit2mobi name.lit
//
// Pagora runs it in a private work folder that holds the book and clit; it writes name.mobi beside
// the book and exits 0, or exits 1 with one line on standard error saying why it could not.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

#include "LitExploder.h"
#include "MobiBookWriter.h"
#include "MobiTextBuilder.h"
#include "OebPackage.h"

namespace {

int fail(const QString& reason)
{
    std::fprintf(stderr, "lit2mobi: %s\n", qPrintable(QString(reason).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    return 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() != 1)
        return fail(QStringLiteral("usage: lit2mobi name.lit (one book in the current folder)"));
    const QString bookName = arguments.first();
    // The contract is a bare name in the current folder, where clit also lies: a path elsewhere
    // would send the book and its MOBI out of the private work folder.
    if (bookName.contains(QLatin1Char('/')) || !bookName.endsWith(QLatin1String(".lit"), Qt::CaseInsensitive) ||
        bookName.size() <= 4)
        return fail(
            QStringLiteral("expects the bare name of a .lit book in the current folder, not \"%1\"").arg(bookName));
    const QString workFolder = QDir::currentPath();
    if (!QFileInfo(QDir(workFolder).filePath(bookName)).isFile())
        return fail(QStringLiteral("no book %1 in %2").arg(bookName, workFolder));

    LitExploder exploder(workFolder);
    if (!exploder.isAvailable())
        return fail(QStringLiteral("clit is missing: it must lie beside the book in %1").arg(workFolder));

    // The package goes to a folder of its own inside the work folder and is gone when we end.
    const QString stem = bookName.left(bookName.size() - 4);
    QTemporaryDir packageFolder(QDir(workFolder).filePath(stem + QStringLiteral("-oeb-XXXXXX")));
    if (!packageFolder.isValid())
        return fail(QStringLiteral("cannot make a folder for the exploded book: %1").arg(packageFolder.errorString()));
    QString error;
    if (!exploder.explode(bookName, QDir(workFolder).relativeFilePath(packageFolder.path()), &error))
        return fail(error);

    OebPackage package;
    if (!package.read(packageFolder.path(), &error))
        return fail(error);
    MobiTextBuilder text(package);
    if (!text.build(&error))
        return fail(error);

    QList<QByteArray> images;
    for (const QString& path : text.images()) {
        QFile image(path);
        if (!image.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read the image %1: %2").arg(path, image.errorString()));
        images.append(image.readAll());
    }

    MobiBookWriter writer;
    writer.setMetadata({package.title(), package.creators(), package.publisher(), package.isbn(), package.date(),
                        package.contributors(), package.rights(), package.language()});
    writer.setText(text.text());
    writer.setImages(images);
    writer.setCoverIndex(text.coverIndex());
    if (!writer.write(QDir(workFolder).filePath(stem + QStringLiteral(".mobi")), &error))
        return fail(error);
    return 0;
}

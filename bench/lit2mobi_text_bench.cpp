// Times lit2mobi's building of a MOBI text from an OEB package full of pictures and links: every
// picture a file of its own, each with a link to the next document, PER pictures to a document
// (default 1: as many documents as pictures). Lookups that search lists make this grow with the
// square of the count.
//
//   lit2mobi_text_bench [--per-document PER] [PICTURES...]     (default: 1000 10000 70000)

#include "MobiBookWriter.h"
#include "MobiTextBuilder.h"
#include "OebPackage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// True only when the file opened and took all the bytes; a short write counts as failure.
bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Writes documents d0.html, d1.html and so on, pictures i0.gif and so on, and book.opf naming the
// documents. Pictures appear only in the img tags, not in the manifest. perDocument must not be 0,
// as it divides.
bool makePackage(const QString& folder, int pictures, int perDocument)
{
    // With 3 pictures and 4 to a document the division gives 0, which is raised to 1; the std::min
    // below then ends that document at picture 3.
    const int documents = std::max(1, pictures / perDocument);
    QByteArray manifest;
    QByteArray spine;
    for (int d = 0; d < documents; ++d) {
        QByteArray body = "<html><body><p id=\"top\">Document " + QByteArray::number(d) + "</p>";
        // The modulo makes the last document link to the first: of 1000 documents, number 999
        // points to d0.html. A lone document links to itself.
        for (int p = d * perDocument; p < std::min(pictures, (d + 1) * perDocument); ++p)
            body += "<p id=\"n" + QByteArray::number(p) + "\"><img src=\"i" + QByteArray::number(p) +
                    ".gif\"/><a href=\"d" + QByteArray::number((d + 1) % documents) + ".html#n" +
                    QByteArray::number(p) + "\">see</a></p>";
        body += "</body></html>";
        const QByteArray name = "d" + QByteArray::number(d);
        if (!write(folder + "/" + name + ".html", body))
            return false;
        // The same name serves as the manifest's id and the spine's idref, which must match for
        // the spine to find the document.
        manifest += "<item id=\"" + name + "\" href=\"" + name + ".html\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"" + name + "\"/>";
    }
    for (int p = 0; p < pictures; ++p) {
        // Just the six signature bytes, so even 70000 pictures take little time to write.
        if (!write(folder + QStringLiteral("/i%1.gif").arg(p), "GIF89a"))
            return false;
    }
    return write(folder + "/book.opf",
                 "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\">"
                 "<manifest>" +
                     manifest + "</manifest><spine>" + spine + "</spine></package>");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    int perDocument = 1;
    // The option and its value are taken out of the list, because what remains is read as picture
    // counts.
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--per-document"));
        at >= 0 && at + 1 < arguments.size()) {
        perDocument = std::max(1, arguments[at + 1].toInt());
        arguments.remove(at, 2);
    }
    QList<int> counts;
    for (const QString& argument : std::as_const(arguments))
        counts << argument.toInt();
    // From 1000 to 10000, linear work takes about ten times as long and quadratic work about a
    // hundred times, so the growth shows in the printed times.
    if (counts.isEmpty())
        counts = {1000, 10000, 70000};
    for (const int pictures : counts) {
        // A fresh folder per count, deleted at the end of the round, so no files of a smaller
        // package remain in a larger one.
        QTemporaryDir folder;
        if (!makePackage(folder.path(), pictures, perDocument)) {
            std::fprintf(stderr, "cannot write the package\n");
            return 1;
        }
        // Started after the package is written, so creating the files is not measured.
        QElapsedTimer clock;
        clock.start();
        OebPackage package;
        QString error;
        if (!package.read(folder.path(), &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        const double read = clock.nsecsElapsed() / 1e6;
        clock.restart();
        MobiTextBuilder builder(package);
        if (!builder.build(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        const double built = clock.nsecsElapsed() / 1e6;
        MobiBookWriter writer;
        writer.setText(builder.text());
        QList<QByteArray> images(builder.images().size(), QByteArray("GIF89a"));
        writer.setImages(images);
        // Going past the limit is only noted in the output; the remaining counts still run.
        const bool fits = writer.recordCount() <= MobiBookWriter::kMaxRecords;
        std::printf(
            "%6d pictures and links in %4d documents: package read %8.1f ms, text built %8.1f ms, %lld "
            "records%s\n",
            pictures, std::max(1, pictures / perDocument), read, built, (long long)writer.recordCount(),
            fits ? "" : " (refused: past 65535)");
    }
    return 0;
}

// Writes "The Long Harbour Chronicle", the 5 MB MOBI 6 book the suites make for themselves, to a
// file, so that the benchmarks can time the same book without the shared sample set. A name
// ending in ".epub" gets the same book as an EPUB.
//
//   make_big_book OUT.mobi|OUT.epub [CHAPTERS]

#include "BigBook.h"

#include <QCoreApplication>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: make_big_book OUT.mobi|OUT.epub [CHAPTERS]\n");
        return 2;
    }
    const int chapters = args.size() > 2 ? std::max(1, args[2].toInt()) : 143;
    const QByteArray book =
        args[1].endsWith(QLatin1String(".epub")) ? BigBook::epub(chapters) : BigBook::book(chapters);
    QSaveFile out(args[1]);
    if (!out.open(QIODevice::WriteOnly) || out.write(book) < 0 || !out.commit()) {
        std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(args[1]));
        return 1;
    }
    return 0;
}

#include <QtTest>

#include <QTemporaryDir>

#include "ComicPageScan.h"
#include "FolderTree.h"
#include "TestBooks.h"
#include "ZipDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes `path` (bytes, relative to `root`) as an empty file, or a folder when it ends in '/'.
void make(const QString& root, const QByteArray& path)
{
    const QByteArray full = QFile::encodeName(root) + '/' + path;
    const QList<QByteArray> parts = full.split('/');
    QByteArray at;
    for (qsizetype k = 1; k + 1 < parts.size(); ++k) {
        at += '/' + parts[k];
        ::mkdir(at.constData(), 0755);
    }
    if (!path.endsWith('/')) {
        const int fd = ::open(full.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            qFatal("cannot make %s", full.constData());
        ::write(fd, "x", 1);
        ::close(fd);
    }
}

QStringList relative(const QString& root, const QStringList& pages)
{
    QStringList names;
    for (const QString& page : pages)
        names << QDir(root).relativeFilePath(page);
    return names;
}

}  // namespace

// The page list of an unpacked archive, made from the folder's bytes, and what an archive's
// directory says before it is unpacked.
class TestComicPageScan : public QObject {
    Q_OBJECT
private slots:
    void pages_data();
    void pages();
    void firstPageOfAnArchive_data();
    void firstPageOfAnArchive();
    void undecodableNamesAreRenamedOnce();
    void zipDirectory_data();
    void zipDirectory();
    void zipSignature();
    void cleanupTestCase();

private:
    QTemporaryDir m_dir;
    int m_count = 0;
};

void TestComicPageScan::pages_data()
{
    QTest::addColumn<QList<QByteArray>>("made");
    QTest::addColumn<QStringList>("pages");
    QTest::newRow("natural order, sub-folders first")
        << QList<QByteArray>{"p10.jpg", "P2.JPG", "p1.jpeg", "notes.txt", "ch2/b.jpg", "ch10/a.jpg", "Ch1/c.jpg"}
        << QStringList{"Ch1/c.jpg", "ch2/b.jpg", "ch10/a.jpg", "p1.jpeg", "P2.JPG", "p10.jpg"};
    // Nothing on this system marks a folder as one to pass by: hidden and read-only ones hold pages.
    QTest::newRow("hidden and read-only folders") << QList<QByteArray>{".hidden/a.jpg", "ro/b.jpg", ".c.jpg"}
                                                  << QStringList{".hidden/a.jpg", "ro/b.jpg", ".c.jpg"};
    QTest::newRow("names that are not UTF-8")
        << QList<QByteArray>{"a\xff.jpg", "sub\xe9/b.jpg", "c\xc0\xaf.txt"}
        << QStringList{QStringLiteral("sub\uFFFD/b.jpg"), QStringLiteral("a\uFFFD.jpg")};
    QTest::newRow("no pages") << QList<QByteArray>{"a.png", "jpg", "b.jpg/", "c.jpg.bak"} << QStringList();
}

void TestComicPageScan::pages()
{
    QFETCH(QList<QByteArray>, made);
    QFETCH(QStringList, pages);
    const QString root = m_dir.filePath(QString::number(++m_count));
    QDir().mkpath(root);
    for (const QByteArray& path : made)
        make(root, path);
    if (QFileInfo::exists(root + "/ro"))
        QVERIFY(::chmod(QFile::encodeName(root + "/ro").constData(), 0555) == 0);
    const QStringList found = ComicPageScan::ScanFolder(root);
    QCOMPARE(relative(root, found), pages);
    for (const QString& page : found)
        QVERIFY2(QFileInfo(page).isFile(), qPrintable(page));
    // Files that are no pages keep their names, whatever bytes they hold.
    for (const QByteArray& path : made) {
        if (path.endsWith(".txt"))
            QVERIFY(::access((QFile::encodeName(root) + '/' + path).constData(), F_OK) == 0);
    }
}

void TestComicPageScan::firstPageOfAnArchive_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::newRow("natural order, sub-folders first")
        << QStringList{"p10.jpg", "P2.JPG", "p1.jpeg", "notes.txt", "ch2/b.jpg", "ch10/a.jpg", "Ch1/c.jpg"};
    QTest::newRow("files only") << QStringList{"page10.jpg", "page9.jpg", "Page11.JPEG"};
    QTest::newRow("a folder without pages") << QStringList{"a/", "a/readme.txt", "b.jpg"};
    QTest::newRow("deeper first") << QStringList{"z.jpg", "x/y/z/1.jpg", "x/2.jpg"};
    QTest::newRow("hidden") << QStringList{".hidden/a.jpg", "ro/b.jpg", ".c.jpg"};
    QTest::newRow("letters beyond ASCII")
        << QStringList{QStringLiteral("02 страница.jpg"), QStringLiteral("01 ページ.jpg")};
    QTest::newRow("no pages") << QStringList{"a.png", "jpg", "b.jpg/", "c.jpg.bak"};
}

void TestComicPageScan::firstPageOfAnArchive()
{
    // The archive's names against the scan of a folder made of them.
    QFETCH(QStringList, names);
    const QString root = m_dir.filePath(QString::number(++m_count));
    QDir().mkpath(root);
    for (const QString& name : names)
        make(root, name.toUtf8());
    const QStringList found = ComicPageScan::ScanFolder(root);
    QCOMPARE(ComicPageScan::FirstPage(names), found.isEmpty() ? QString() : relative(root, found).first());
}

void TestComicPageScan::undecodableNamesAreRenamedOnce()
{
    // Three names that read alike, one of them already readable: all three stay pages.
    const QString root = m_dir.filePath("alike");
    QDir().mkpath(root);
    make(root, "x\xff.jpg");
    make(root, "x\xfe.jpg");
    make(root, QStringLiteral("x\uFFFD.jpg").toUtf8());
    const QStringList first = ComicPageScan::ScanFolder(root);
    QCOMPARE(first.size(), 3);
    QCOMPARE(QSet<QString>(first.begin(), first.end()).size(), 3);
    // The second listing finds the same pages under the same names.
    QCOMPARE(ComicPageScan::ScanFolder(root), first);
}

void TestComicPageScan::zipDirectory_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<qint64>("entries");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QList<QByteArray>>("refused");
    const QByteArray page(1000, 'p');
    QTest::newRow("plain") << TestBooks::makeZip({{"a.jpg", page}, {"ch/b.jpg", page, false, true}}) << true << 2LL
                           << 2000LL << QList<QByteArray>{};
    QTest::newRow("climbing names and links")
        << TestBooks::makeZip({{"../up.jpg", page},
                               {"/abs/x.jpg", page},
                               {"a/./b//../../c.jpg", page},
                               {"link.jpg", "/etc/passwd", true},
                               {"ok..jpg", page}})
        << true << 5LL << 4011LL << QList<QByteArray>{"up.jpg", "abs/x.jpg", "a/b/c.jpg", "link.jpg"};
    QByteArray withComment = TestBooks::makeZip({{"a.jpg", page}});
    withComment.chop(2);
    withComment += QByteArray("\x04\x00", 2) + "PK\x05\x06";
    QTest::newRow("comment that looks like an end record")
        << withComment << true << 1LL << 1000LL << QList<QByteArray>{};
    QTest::newRow("no directory") << TestBooks::makeZip({{"a.jpg", page}}, true) << false << 0LL << 0LL
                                  << QList<QByteArray>{};
    QTest::newRow("cut short") << TestBooks::makeZip({{"a.jpg", page}, {"b.jpg", page}}).chopped(30) << false << 0LL
                               << 0LL << QList<QByteArray>{};
}

void TestComicPageScan::zipDirectory()
{
    QFETCH(QByteArray, archive);
    QFETCH(bool, listed);
    QFETCH(qint64, entries);
    QFETCH(qint64, bytes);
    QFETCH(QList<QByteArray>, refused);
    const QString path = TestBooks::write(m_dir.path(), "archive.zip", archive);
    ZipDirectory directory;
    QCOMPARE(directory.read(path, 100), listed);
    if (!listed)
        return;
    QCOMPARE(directory.entryCount(), entries);
    QCOMPARE(directory.unpackedBytes(), bytes);
    QCOMPARE(directory.refusedPaths(), refused);
    // Reading stops once the bound is passed.
    QVERIFY(directory.read(path, 0));
    QCOMPARE(directory.entryCount(), 1);
}

void TestComicPageScan::zipSignature()
{
    QVERIFY(ZipDirectory::hasZipSignature(TestBooks::makeZip({{"a.jpg", "x"}})));
    QVERIFY(ZipDirectory::hasZipSignature(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0')));
    QVERIFY(
        !ZipDirectory::hasZipSignature(QByteArray("\xFD"
                                                  "7zXZ\0",
                                                  6)));
    QVERIFY(!ZipDirectory::hasZipSignature(QByteArray("Rar!\x1A\x07", 6)));
    QVERIFY(!ZipDirectory::hasZipSignature("PK"));
    QVERIFY(!ZipDirectory::hasZipSignature(QByteArray()));
}

void TestComicPageScan::cleanupTestCase()
{
    // Names that are not UTF-8 are left where they were no pages; Qt's own removal cannot name them.
    FolderTree::DeleteFolderTree(m_dir.path());
}

QTEST_GUILESS_MAIN(TestComicPageScan)
#include "tst_comicpagescan.moc"

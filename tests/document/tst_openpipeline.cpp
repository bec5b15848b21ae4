/*
 * Runs real comic archives and LIT books through CFolianDoc and checks what reaches the screen,
 * the disk and the error messages. Before a test, init() points WorkFolders at temporary folders
 * and builds a new document around m_host and m_workFolders; cleanup() undoes this in the opposite
 * direction. Tests mostly call open(), which waits for the outcome, and then compare the
 * document's pages, work folder and view with the files found on disk. Tests about overlapping
 * opens call OnOpenDocument() directly, or hold the archiver back with an ArchiverGate so that the
 * moment of the first-page preview can be examined.
 */
#include <QtTest>

#include <QBuffer>
#include <QDirIterator>
#include <QImageReader>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>

#include "ArchiverGate.h"
#include "CFolianDoc.h"
#include "ComicExtraction.h"
#include "LVDocView.h"
#include "LitConversion.h"
#include "OpenAndWait.h"
#include "TempSettings.h"
#include "TestBooks.h"
#include "UserMessage.h"
#include "WorkFolderList.h"
#include "WorkFolders.h"

using TestBooks::fixture;

namespace {

// Stands in for the main frame: it can show either view.
class PaneHost : public ViewHost {
public:
    bool hasPaneView(ViewKind kind) const override { return kind == m_kind; }
    // Only records the kind and reports success, so hasPaneView() afterwards tells which view the
    // document asked for last.
    bool createPaneView(ViewKind kind) override
    {
        m_kind = kind;
        return true;
    }
    // The single view shown. It starts as Ebook, so finding Comic here means that an open has
    // switched it.
    ViewKind m_kind = ViewKind::Ebook;
};

// Lists files by path relative to the folder. Hidden and system entries are included so that a
// stray dot file or a dangling link also upsets the comparison with an expected list.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    // The iterator gives no useful order. Expected lists must follow this sort, which goes by
    // character code: "a-root.jpg", "b-root.jpg", then "ch1/p1.jpg".
    files.sort();
    return files;
}

// Collects links of either sort, to files or to folders, which is why it asks for AllEntries where
// filesBelow() asks for files. Callers only test whether the result is empty.
QStringList linksBelow(const QString& folder)
{
    QStringList links;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // isSymLink() looks at the entry itself and not at its target, so a link to an ordinary
        // picture is still caught.
        const QFileInfo entry = it.nextFileInfo();
        if (entry.isSymLink())
            links << entry.filePath();
    }
    return links;
}

// %1 takes the bare file name, without its folder.
const QString kDamaged = QStringLiteral("Could not open %1: the file is damaged or is not a supported book.");

// Makes a one-colour JPEG in memory. Tests tell pages apart by their size, so give a picture that
// must not be shown other dimensions than the real one.
QByteArray jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 120, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// Names relative to `folder`, in list order.
QStringList relative(const QString& folder, const QStringList& pages)
{
    // Strips the folder but keeps the document's page order, unlike filesBelow(), so the order
    // itself can be checked.
    QStringList names;
    for (const QString& page : pages)
        names << QDir(folder).relativeFilePath(page);
    return names;
}

// Bytes of files below `folder`, links not followed; any name, any depth.
qint64 bytesBelow(const QString& folder)
{
    QProcess du;
    // Asks for one total in bytes of file length rather than disk blocks, so the result does not
    // depend on the file system's block size.
    du.start("/usr/bin/du", {"-s", "-b", "--apparent-size", folder});
    du.waitForFinished();
    // The output is the number, a tab and the folder, for example "5120", tab, "/tmp/x"; what
    // stands before the first tab is the total.
    return du.readAllStandardOutput().split('\t').first().toLongLong();
}

}  // namespace

// Opening comic archives and LIT books through the document: the archiver and the converters run
// for real, in work folders under a private data folder.
class TestOpenPipeline : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() and cleanup() around each test and each data row, and takes the rows of
    // a test from the slot with the same name plus "_data".
    void init();
    void cleanup();
    void comicArchivesUnpack_data();
    void comicArchivesUnpack();
    void firstPageShowsWhileTheArchiveUnpacks_data();
    void firstPageShowsWhileTheArchiveUnpacks();
    void aFirstPageLeftUnfinishedLeavesNothing();
    void nothingLandsOrIsReadOutsideTheWorkFolder();
    void climbingNamesAndLinksAreNoPages();
    void pagesWithUndecodableNamesShowAndGo();
    void onlyZipArchivesAreUnpacked();
    void deepNestingIsListedWithinItsBound();
    void archivesPastABoundAreStopped_data();
    void archivesPastABoundAreStopped();
    void passwordProtectedArchiveEndsPromptly();
    void anArchiveNameIsNeverAPattern();
    void twoArchivesTwoFoldersBothListed();
    void litBooksConvertAndKeepTheirName_data();
    void litBooksConvertAndKeepTheirName();
    void secondLitRemovesTheFirstConversion();
    void missingConverterFailsCleanly_data();
    void missingConverterFailsCleanly();
    void damagedLitKeepsTheOpenBook();
    void conversionPastItsTimeIsStopped();
    void aConversionInAnotherCopyIsWaitedFor();
    void secondOpenCancelsTheFirst();
    void secondLitOpenCancelsTheFirst();

private:
    // First: the settings are the suite's own before anything reads them.
    TempSettings m_settings;
    // True when the book has opened, false when it was refused or failed. On return the document's
    // state can be read straight away.
    bool open(const QString& path);
    // The archiver waits (see ArchiverGate) until the comic's first page has shown.
    void holdArchiverUntilPreview(const ArchiverGate& gate);

    // Root of the private data: comics unpack under "Mirvel", LIT books are converted under
    // "Tavrel/Lyrrun".
    std::unique_ptr<QTemporaryDir> m_data;
    // Holds the archives and books a test writes or copies itself, apart from the data folder so
    // that they do not show up in its file lists.
    std::unique_ptr<QTemporaryDir> m_books;
    std::unique_ptr<CFolianDoc> m_doc;
    PaneHost m_host;
    // Receives the work folder of each comic opened, in order of opening. The document holds a
    // pointer to it, so tests empty it by assignment and the address stays the same.
    WorkFolderList m_workFolders;
    // The non-empty failure texts since init(), oldest first.
    QStringList m_messages;
};

void TestOpenPipeline::init()
{
    // Each test opens its books as for the first time.
    TempSettings::forgetReadingPlaces();
    m_data = std::make_unique<QTemporaryDir>();
    m_books = std::make_unique<QTemporaryDir>();
    // The folders are set before the document is created, so that nothing it does can land in the
    // user's own data folder.
    WorkFolders::setApplicationDataFolder(m_data->path());
    WorkFolders::setProgramFolder(QStringLiteral(PAGORA_PROGRAM_DIR));
    // Assigned in place, like the list below it, which puts the view back to Ebook and drops
    // folders recorded by the test before.
    m_host = PaneHost();
    m_workFolders = WorkFolderList();
    m_messages.clear();
    m_doc = std::make_unique<CFolianDoc>();
    m_doc->setViewHost(&m_host);
    m_doc->setWorkFolders(&m_workFolders);
    // A failure may come with an empty text, as when a converter is missing. Those are left out,
    // so an empty m_messages means that nothing was told to the user, not that nothing failed.
    connect(m_doc.get(), &CFolianDoc::openFailed, this, [this](const QString&, const QString& message) {
        if (!message.isEmpty())
            m_messages << message;
    });
}

void TestOpenPipeline::cleanup()
{
    // The document goes first: it was given plain pointers to m_host and m_workFolders and works
    // on files in the temporary folders. Left to the destructor, those two members would go before
    // it, as they are declared later.
    m_doc.reset();
    // Limits, time limit and folders are set through static calls and outlive the document, so
    // without these resets one test's values would reach the next.
    ComicExtraction::setLimits({});
    LitConversion::setTimeLimitOverride(0);
    WorkFolders::setApplicationDataFolder(QString());
    WorkFolders::setProgramFolder(QString());
    m_books.reset();
    m_data.reset();
}

// Call it before the open and before connecting a slot of your own to previewed: slots run in the
// order of connection, so the gate is released first. The gate is captured by reference and must
// outlive the open.
void TestOpenPipeline::holdArchiverUntilPreview(const ArchiverGate& gate)
{
    QVERIFY(gate.isValid());
    // Replaces the program folder set in init(), so the archiver is started from the gate's folder
    // and waits there.
    WorkFolders::setProgramFolder(gate.programFolder());
    connect(m_doc.get(), &CFolianDoc::previewed, this, [&gate] { gate.release(); });
}

bool TestOpenPipeline::open(const QString& path)
{
    return openAndWait(*m_doc, path);
}

void TestOpenPipeline::comicArchivesUnpack_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("files");  // what the work folder holds afterwards
    // The lambda is called on the spot and yields "page01.jpg" to "page24.jpg". Padding to two
    // digits keeps number order and sort order the same; without it "page10.jpg" would sort before
    // "page2.jpg".
    QTest::newRow("24 pages") << "cbz/portrait-24.cbz" << [] {
        QStringList pages;
        for (int i = 1; i <= 24; ++i)
            pages << QStringLiteral("page%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        return pages;
    }();
    QTest::newRow("sub-folder") << "cbz/subfolder-ch1.cbz"
                                << QStringList{"a-root.jpg", "b-root.jpg", "ch1/p1.jpg", "ch1/p2.jpg", "ch1/p3.jpg"};
    QTest::newRow("spaces and letters beyond ASCII")
        << QStringLiteral("cbz/Comic with spaces – Ünïcödé 漫画.cbz")
        << QStringList{"01 first page.jpg", QStringLiteral("02 страница два.jpg"), QStringLiteral("03 ページ三.jpg")};
    QTest::newRow("zero bytes") << "cbz/zero-byte.cbz" << QStringList();
    QTest::newRow("random bytes") << "cbz/random-bytes.cbz" << QStringList();
}

void TestOpenPipeline::comicArchivesUnpack()
{
    QFETCH(QString, archive);
    QFETCH(QStringList, files);
    // Starting from the other view makes the later check for Comic prove that this open switched
    // it.
    m_host.m_kind = ViewHost::ViewKind::Ebook;
    QVERIFY(open(fixture(archive)));
    // A damaged archive still opens the comic view, which then has no pages to show.
    QVERIFY(m_messages.isEmpty());
    QVERIFY(m_host.hasPaneView(ViewHost::ViewKind::Comic));
    QVERIFY(!m_doc->docView()->isDocumentOpened());
    const QString folder = m_doc->comicWorkFolder();
    // Canonical paths are compared because the temporary folder may itself be reached through a
    // link. The work folder must lie directly in "Mirvel".
    QCOMPARE(QFileInfo(folder).dir().canonicalPath(), QDir(m_data->filePath("Mirvel")).canonicalPath());
    QVERIFY(QFileInfo(folder).fileName().startsWith("tmpImageName"));
    // Exactly one folder is recorded, for a damaged archive as well, so that it can be deleted
    // later.
    QCOMPARE(m_workFolders.copy(), std::vector<QString>{folder});
    QCOMPARE(filesBelow(folder), files);
    // The first page comes decoded with the list.
    const QStringList pages = m_doc->comicPages();
    const QImage first = m_doc->takeComicFirstPage();
    // The picture is null exactly when the list is empty: a comic with pages must not arrive
    // without its first one.
    QCOMPARE(first.isNull(), pages.isEmpty());
    if (!pages.isEmpty())
        QCOMPARE(first.size(), QImageReader(pages.first()).size());
}

// The "previewed" column also decides whether the archiver is held back, so a row may only say
// true if a preview really comes.
void TestOpenPipeline::firstPageShowsWhileTheArchiveUnpacks_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<bool>("bookShown");  // a book is on screen when the archive opens
    QTest::addColumn<bool>("previewed");
    QTest::newRow("24 pages") << "cbz/portrait-24.cbz" << false << true;
    QTest::newRow("sub-folder") << "cbz/subfolder-ch1.cbz" << false << true;
    QTest::newRow("letters beyond ASCII")
        << QStringLiteral("cbz/Comic with spaces – Ünïcödé 漫画.cbz") << false << true;
    QTest::newRow("a book on screen stays until the comic is whole") << "cbz/portrait-24.cbz" << true << false;
    QTest::newRow("no pictures") << "cbz/random-bytes.cbz" << false << false;
}

void TestOpenPipeline::firstPageShowsWhileTheArchiveUnpacks()
{
    QFETCH(QString, archive);
    QFETCH(bool, bookShown);
    QFETCH(bool, previewed);
    if (bookShown)
        QVERIFY(open(fixture("mobi/lantern-ledger-mobi6.mobi")));
    const ArchiverGate gate(QStringLiteral(PAGORA_PROGRAM_DIR));
    // Only a preview releases the gate. In a row without one, a held archiver would be left
    // waiting.
    if (previewed)
        holdArchiverUntilPreview(gate);
    QStringList previewPages;
    QImage previewPage;
    // Both flags start at the value the checks at the end reject, so a slot that did not run
    // cannot pass for a good result.
    bool openingThen = false;
    bool inputThen = true;
    // Copies the state while the signal is being handled, because the finished open replaces it.
    // The checks in here end only the lambda, so the comparisons between preview and final state
    // are made after open() returns.
    connect(m_doc.get(), &CFolianDoc::previewed, this, [&](const QString& path) {
        QCOMPARE(path, fixture(archive));
        QVERIFY(m_host.hasPaneView(ViewHost::ViewKind::Comic));
        previewPages = m_doc->comicPages();
        previewPage = m_doc->takeComicFirstPage();
        // True would mean that the user could already turn pages although the rest of the archive
        // was still being unpacked.
        inputThen = !m_doc->isPreviewingComic();
        openingThen = m_doc->isOpening();
    });
    QVERIFY(open(fixture(archive)));
    QVERIFY(m_messages.isEmpty());
    QCOMPARE(!previewPage.isNull(), previewed);
    QVERIFY(!m_doc->isPreviewingComic());
    if (!previewed)
        return;
    // Shown while the archive was unpacked, as the page the finished open shows, in a list as
    // long as the finished one; input waited for the rest.
    QVERIFY(!inputThen);
    QVERIFY(openingThen);
    const QStringList pages = m_doc->comicPages();
    // Equal first paths mean that the preview read the page from the same work folder the finished
    // comic uses; the last comparison then covers the pixels too.
    QCOMPARE(previewPages.size(), pages.size());
    QCOMPARE(previewPages.first(), pages.first());
    QCOMPARE(previewPage, QImage(pages.first()));
}

void TestOpenPipeline::aFirstPageLeftUnfinishedLeavesNothing()
{
    // Another open starts while the first page shows and is refused at once: the comic never
    // became whole, and nothing of it stays.
    const ArchiverGate gate(QStringLiteral(PAGORA_PROGRAM_DIR));
    holdArchiverUntilPreview(gate);
    int previews = 0;
    // Starts the second open from inside the preview, while the comic's own open is still running.
    // The added ".txt" is what gets it refused at once, hence the false result.
    connect(m_doc.get(), &CFolianDoc::previewed, this, [&] {
        ++previews;
        QVERIFY(!m_doc->OnOpenDocument(fixture("cbz/portrait-24.cbz") + QStringLiteral(".txt")));
    });
    QVERIFY(!open(fixture("cbz/portrait-24.cbz")));
    // Guards the test itself: without a preview the second open would not have started, and the
    // checks below would show nothing about it.
    QCOMPARE(previews, 1);
    // Two opens ended without a book, yet the user is told once.
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_host.hasPaneView(ViewHost::ViewKind::Ebook));
    QVERIFY(m_doc->comicPages().isEmpty());
    QVERIFY(m_doc->comicWorkFolder().isEmpty());
    QVERIFY(!m_doc->isPreviewingComic());
    QVERIFY(!m_doc->isOpening());
}

void TestOpenPipeline::nothingLandsOrIsReadOutsideTheWorkFolder()
{
    // The link in the archive points here; whatever it holds must never become a page.
    const QString target = QStringLiteral("/tmp/corpus-zipslip-symlink-target.jpg");
    QFile bait(target);
    // An existing file is left as it is; the bait is created only if the target is absent.
    if (!QFileInfo::exists(target) && bait.open(QIODevice::WriteOnly))
        bait.close();
    const QStringList dataBefore = filesBelow(m_data->path());

    QVERIFY(open(fixture("cbz/zip-slip-dotdot.cbz")));
    // Remembered because the second open gives the document another work folder, while the first
    // one stays on disk to be examined.
    const QString dotdot = m_doc->comicWorkFolder();
    QVERIFY(open(fixture("cbz/zip-slip-symlink.cbz")));
    const QString symlink = m_doc->comicWorkFolder();

    // The climbing entry is not unpacked; the link is refused or removed.
    QVERIFY(filesBelow(dotdot).contains("01.jpg"));
    // One step up from the work folder is "Mirvel" and two steps up is the data folder, so both
    // are searched for the climbing entry.
    QVERIFY(!QFileInfo::exists(QFileInfo(dotdot).dir().filePath("escape.jpg")));
    QVERIFY(!QFileInfo::exists(m_data->filePath("escape.jpg")));
    QVERIFY(linksBelow(symlink).isEmpty());
    for (const QString& file : filesBelow(symlink)) {
        const QFileInfo page(QDir(symlink).filePath(file));
        // The slash matters: without it a folder "tmpImageName1" would also accept files in
        // "tmpImageName10".
        QVERIFY2(page.canonicalFilePath().startsWith(QFileInfo(symlink).canonicalFilePath() + u'/'),
                 qPrintable(page.canonicalFilePath()));
    }
    // Nothing else was written under the data folder.
    QStringList dataAfter = filesBelow(m_data->path());
    // Takes out what the two comics unpacked into their own folders. What remains must equal the
    // list made before the opens.
    dataAfter.removeIf([](const QString& file) { return file.startsWith("Mirvel/tmpImageName"); });
    QCOMPARE(dataAfter, dataBefore);
}

void TestOpenPipeline::climbingNamesAndLinksAreNoPages()
{
    // The archiver would keep "../escape.jpg" inside under the name "escape.jpg", and leave an
    // empty file where it refused a link: neither is a page.
    // A link that stays inside the folder is no page either, and does not stay.
    for (const QString& archive : {QStringLiteral("cbz/zip-slip-dotdot.cbz"),
                                   QStringLiteral("cbz/zip-slip-symlink.cbz"), QStringLiteral("cbz/link-inside.cbz")}) {
        QVERIFY(open(fixture(archive)));
        QCOMPARE(relative(m_doc->comicWorkFolder(), m_doc->comicPages()), (QStringList{"01.jpg", "02.jpg"}));
        QVERIFY(linksBelow(m_doc->comicWorkFolder()).isEmpty());
    }
    const QByteArray page = jpeg(30, 40);
    // The third value marks an entry as a link, with its target as the content. Of the eight
    // entries only "plain.jpg" and "ch/also-plain.jpg" may become pages; "ch/../down.jpg" is left
    // out too, although it would end up inside the folder.
    const QString archive = TestBooks::write(m_books->path(), "climbing.cbz",
                                             TestBooks::makeZip({{"a/../../up.jpg", page},
                                                                 {"/absolute.jpg", page},
                                                                 {"ch/../down.jpg", page},
                                                                 {"link.jpg", "/etc/passwd", true},
                                                                 {"inside-link.jpg", "plain.jpg", true},
                                                                 {"plain.jpg", page},
                                                                 {"ch/also-plain.jpg", page},
                                                                 {"../plain.jpg", jpeg(50, 60)}}));
    QVERIFY(open(archive));
    QCOMPARE(relative(m_doc->comicWorkFolder(), m_doc->comicPages()), (QStringList{"ch/also-plain.jpg", "plain.jpg"}));
    QVERIFY(linksBelow(m_doc->comicWorkFolder()).isEmpty());
    // A climbing name that comes down on a plain one does not take its place either.
    QCOMPARE(QImageReader(m_doc->comicPages().last()).size(), QSize(30, 40));
}

void TestOpenPipeline::pagesWithUndecodableNamesShowAndGo()
{
    // Latin-1, a cut sequence, an overlong form and a surrogate: none of them is UTF-8.
    const QList<QByteArray> names{"bad\xff\xfe.jpg", "half\xe6\xbc.jpg", "over\xc0\xaf.jpg",
                                  "sub\xe9/surr\xed\xa0\x80.JPG"};
    QList<TestBooks::ZipEntry> entries;
    for (const QByteArray& name : names)
        entries.append(TestBooks::ZipEntry{name, jpeg(30, 40)});
    // Has an undecodable name as well but is no picture, so the count below stays at four.
    entries.append(TestBooks::ZipEntry{"readme\xff.txt", "not a page"});
    QVERIFY(open(TestBooks::write(m_books->path(), "names.cbz", TestBooks::makeZip(entries))));
    const QStringList pages = m_doc->comicPages();
    QCOMPARE(pages.size(), 4);
    // Opens each page by the very string in the list. The name on disk must therefore be one that
    // a QString can express, whatever bytes the archive held.
    for (const QString& page : pages) {
        QImageReader reader(page);
        QVERIFY2(reader.read().size() == QSize(30, 40), qPrintable(page));
    }
    // Sub-folders first, then the folder's own pages.
    QVERIFY(relative(m_doc->comicWorkFolder(), pages).first().startsWith(QStringLiteral("sub\uFFFD/")));

    const QString folder = m_doc->comicWorkFolder();
    // The same names must not get in the way of deletion either. The folder's path was read
    // beforehand.
    WorkFolders::DeleteWorkFolders(m_workFolders.copy());
    QVERIFY(!QFileInfo::exists(folder));
}

void TestOpenPipeline::onlyZipArchivesAreUnpacked()
{
    // An xz stream named .cbz: the archiver knows the format and would unpack it.
    const QString zeros = TestBooks::write(m_books->path(), "page.jpg", QByteArray(4 << 20, '\0'));
    const QString archive = m_books->filePath("stream.cbz");
    // Packs four megabytes of zeros as a bare xz stream, which is then renamed to .cbz, so only
    // the content shows that it is no zip archive.
    QCOMPARE(QProcess::execute("/usr/bin/7zz", {"a", "-txz", "-bso0", "-bsp0", m_books->filePath("stream.xz"), zeros}),
             0);
    QVERIFY(QFile::rename(m_books->filePath("stream.xz"), archive));
    QVERIFY(open(archive));
    QVERIFY(m_messages.isEmpty());
    QVERIFY(m_doc->comicPages().isEmpty());
    // A work folder is still made, as for a damaged archive; it just stays empty.
    QVERIFY(QFileInfo(m_doc->comicWorkFolder()).isDir());
    QCOMPARE(filesBelow(m_doc->comicWorkFolder()), QStringList());
}

void TestOpenPipeline::deepNestingIsListedWithinItsBound()
{
    // A page 64 folders down is found, one 65 down is not; 300 levels cost no more than that.
    QByteArray deep;
    QList<TestBooks::ZipEntry> entries;
    for (int level = 1; level <= 300; ++level) {
        // Grows by one folder per round: "d/d/d/" at level 3. Pages are added only on both sides
        // of the bound and at the very bottom.
        deep += "d/";
        if (level == 64 || level == 65 || level == 300)
            entries.append(TestBooks::ZipEntry{deep + QByteArray::number(level) + ".jpg", jpeg(10, 10)});
    }
    entries.append(TestBooks::ZipEntry{"top.jpg", jpeg(10, 10)});
    QVERIFY(open(TestBooks::write(m_books->path(), "deep.cbz", TestBooks::makeZip(entries))));
    const QStringList pages = relative(m_doc->comicWorkFolder(), m_doc->comicPages());
    // Level 64 and the top page. Those at 65 and 300 are passed over without making the open fail.
    QCOMPARE(pages.size(), 2);
    QCOMPARE(pages.first(), QString("d/").repeated(64) + "64.jpg");
    QCOMPARE(pages.last(), QStringLiteral("top.jpg"));
    const QString folder = m_doc->comicWorkFolder();
    // Deletion has to reach further down than listing does: all 300 levels must go.
    WorkFolders::DeleteWorkFolders(m_workFolders.copy());
    QVERIFY(!QFileInfo::exists(folder));
}

void TestOpenPipeline::archivesPastABoundAreStopped_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("message");
    // The bounds are lowered to 1 MB and 20 entries; a filler that does not compress keeps the
    // archives above 10 KB, so that a hundred times their size is no lower bound.
    QByteArray filler(16 * 1024, '\0');
    for (qsizetype k = 0; k < filler.size(); ++k)
        filler[k] = char((k * 7919 + k / 13) % 251);
    const QString bytes = QStringLiteral("Could not open bomb.cbz: the archive unpacks to more than 1 MB.");
    const QString entries = QStringLiteral("Could not open bomb.cbz: the archive holds more than 20 files.");
    // Eight times the lowered bound of 1 MB in a single entry.
    const TestBooks::ZipEntry zeros{"zeros.jpg", QByteArray(8 << 20, '\0'), false, true};
    const TestBooks::ZipEntry noise{"noise.jpg", filler};
    // The listed and the unlisted form must end in the same message, so the bound has to hold in
    // both cases.
    QTest::newRow("listed: one large entry") << TestBooks::makeZip({noise, zeros}) << bytes;
    QTest::newRow("unlisted: one large entry") << TestBooks::makeZip({noise, zeros}, true) << bytes;
    // Only the sum breaks the bound: 16 KB and five parts of 200 KB make 1016 KB, still below
    // 1024, and the sixth part passes it.
    QList<TestBooks::ZipEntry> many{noise};
    for (int i = 0; i < 12; ++i)
        many.append(
            TestBooks::ZipEntry{"part" + QByteArray::number(i) + ".jpg", QByteArray(200 * 1024, '\0'), false, true});
    QTest::newRow("unlisted: many entries, each below the bound") << TestBooks::makeZip(many, true) << bytes;
    // 31 entries of hardly more than 16 KB in all, so the bound on entries is the one that stops
    // this archive, not the one on size.
    QList<TestBooks::ZipEntry> small{noise};
    for (int i = 0; i < 30; ++i)
        small.append(TestBooks::ZipEntry{"p" + QByteArray::number(i) + ".jpg", "x"});
    QTest::newRow("listed: too many entries") << TestBooks::makeZip(small) << entries;
    QTest::newRow("unlisted: too many entries") << TestBooks::makeZip(small, true) << entries;
}

void TestOpenPipeline::archivesPastABoundAreStopped()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, message);
    // One megabyte unpacked and 20 files. This replaces the usual limits until cleanup().
    ComicExtraction::setLimits({1 << 20, 20});
    // Within the bounds: 15 pages, each in a folder the archive does not list, unlisted as well.
    QList<TestBooks::ZipEntry> folders;
    for (int i = 0; i < 15; ++i)
        folders.append(TestBooks::ZipEntry{"f" + QByteArray::number(i) + "/p.jpg", jpeg(8, 8)});
    for (const bool streamed : {false, true}) {
        QVERIFY(open(TestBooks::write(m_books->path(), "folders.cbz", TestBooks::makeZip(folders, streamed))));
        QCOMPARE(m_doc->comicPages().size(), 15);
    }
    // Forgets the two folders recorded in the loop, so that the size checked further down covers
    // just the next comic and the refused one.
    m_workFolders = WorkFolderList();
    QVERIFY(open(fixture("cbz/mixed-case-ext.cbz")));
    const QString shown = m_doc->comicWorkFolder();
    const QStringList shownPages = m_doc->comicPages();
    QCOMPARE(shownPages.size(), 2);

    QVERIFY(!open(TestBooks::write(m_books->path(), "bomb.cbz", archive)));
    QCOMPARE(m_messages, QStringList{message});
    // The comic on screen stays; nothing of the refused one does.
    QCOMPARE(m_doc->comicWorkFolder(), shown);
    QCOMPARE(m_doc->comicPages(), shownPages);
    // The refused archive's folder stays recorded as the second entry, although it is already gone
    // from the disk. Whoever deletes the recorded folders must therefore expect missing ones.
    QCOMPARE(m_workFolders.copy().size(), size_t(2));
    QVERIFY(!QFileInfo::exists(m_workFolders.copy().back()));
    // The shift binds tighter than the comparison: the limit is 1048576 bytes for everything below
    // "Mirvel", the earlier comics included.
    QVERIFY(bytesBelow(m_data->filePath("Mirvel")) < 1 << 20);
}

void TestOpenPipeline::passwordProtectedArchiveEndsPromptly()
{
    const QString page = m_books->filePath("p.jpg");
    QImage(20, 30, QImage::Format_RGB32).save(page, "JPEG");
    const QString archive = m_books->filePath("locked.cbz");
    // Zip encryption hides the contents but not the names, so the archiver can list the page and
    // only meets the password when it unpacks.
    QCOMPARE(QProcess::execute("/usr/bin/7zz", {"a", "-tzip", "-psecret", "-bso0", archive, page}), 0);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(open(archive));
    // An archiver that stopped to ask for a password would wait with nobody there to answer.
    QVERIFY(clock.elapsed() < 5000);
    // Either no file or an empty one is acceptable, as long as nothing is taken for the page's
    // content.
    QVERIFY(!filesBelow(m_doc->comicWorkFolder()).contains("p.jpg") ||
            QFileInfo(QDir(m_doc->comicWorkFolder()).filePath("p.jpg")).size() == 0);
}

void TestOpenPipeline::anArchiveNameIsNeverAPattern()
{
    // "?" would match the neighbour's name, and a leading "-" would read as a switch.
    QVERIFY(QFile::copy(fixture("cbz/mixed-case-ext.cbz"), m_books->filePath("Whoa.cbz")));
    // Read as a pattern, this name also matches "Whoa.cbz", whose differently named files would
    // then show in the list below.
    QVERIFY(QFile::copy(fixture("cbz/dpi-300x200.cbz"), m_books->filePath("Who?.cbz")));
    QVERIFY(QFile::copy(fixture("cbz/subfolder-ch1.cbz"), m_books->filePath("-y.cbz")));
    QVERIFY(open(m_books->filePath("Who?.cbz")));
    QCOMPARE(filesBelow(m_doc->comicWorkFolder()),
             (QStringList{"01-72x72dpi.jpg", "02-300x200dpi.jpg", "03-200x300dpi.jpg"}));
    const QString current = QDir::currentPath();
    // Only a relative name can begin with "-", as an absolute path begins with "/". Hence the
    // change into the books folder.
    QDir::setCurrent(m_books->path());
    const bool opened = open("-y.cbz");
    // Restored before the result is checked, because a failing QVERIFY returns at once and would
    // leave later tests in a folder about to be deleted.
    QDir::setCurrent(current);
    QVERIFY(opened);
    QCOMPARE(filesBelow(m_doc->comicWorkFolder()).size(), 5);
}

void TestOpenPipeline::twoArchivesTwoFoldersBothListed()
{
    QVERIFY(open(fixture("cbz/mixed-case-ext.cbz")));
    const QString first = m_doc->comicWorkFolder();
    QVERIFY(open(fixture("cbz/dpi-300x200.cbz")));
    const QString second = m_doc->comicWorkFolder();
    QVERIFY(first != second);
    // Opening a second comic adds to the list and leaves the first comic's files in place; both go
    // only when the recorded folders are deleted.
    QCOMPARE(m_workFolders.copy(), (std::vector<QString>{first, second}));
    QCOMPARE(filesBelow(first), (QStringList{"a.JPG", "b.Jpeg", "c.png"}));
    QCOMPARE(filesBelow(second).size(), 3);
    WorkFolders::DeleteWorkFolders(m_workFolders.copy());
    QVERIFY(!QFileInfo::exists(first));
    QVERIFY(!QFileInfo::exists(second));
}

void TestOpenPipeline::litBooksConvertAndKeepTheirName_data()
{
    QTest::addColumn<QString>("fixtureName");
    QTest::addColumn<QString>("nameHere");  // the name the book is opened under
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("publisher");
    QTest::addColumn<QString>("firstText");
    QTest::newRow("name with a space") << "lit/The Lantern Ledger.lit"
                                       << "The Lantern Ledger.lit"
                                       << "The Lantern Ledger"
                                       << "Harbour Light Press"
                                       << "Every lamp on Kestrel Point was lit at dusk by the same patient hand.";
    // A shell handed this name unquoted or in double quotes would run the command in it and leave
    // a file "pwned", which the test looks for at the end.
    QTest::newRow("shell characters") << "lit/small-weather.lit"
                                      << "it's a \"small\" book; $(touch pwned) & `id` – Ünï.lit"
                                      << "A Small Book of Weather"
                                      << "Tideway Books"
                                      << "The barometer in the hall fell three points before breakfast.";
}

void TestOpenPipeline::litBooksConvertAndKeepTheirName()
{
    QFETCH(QString, fixtureName);
    QFETCH(QString, nameHere);
    QFETCH(QString, title);
    QFETCH(QString, publisher);
    QFETCH(QString, firstText);
    const QString path = m_books->filePath(nameHere);
    QVERIFY(QFile::copy(fixture(fixtureName), path));
    QVERIFY(open(path));
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(u'\n')));
    LVDocView* view = m_doc->docView();
    QVERIFY(view->isDocumentOpened());
    QCOMPARE(view->getProp("doc.title"), title);
    QCOMPARE(view->getProp("doc.publisher"), publisher);
    // The reader sees the name the book was opened under, not that of the "tmplit" file it was
    // converted to.
    QCOMPARE(view->getProp("doc.file.name"), nameHere);
    // The first screen shows the book's first text.
    view->Resize(800, 1000);
    // simplified() turns the line breaks of the page layout into single spaces, so a sentence that
    // wraps is still found.
    QVERIFY2(view->getPageText().simplified().contains(firstText), qPrintable(view->getPageText().left(400)));
    // The converted book stays in the LIT work folder until the next LIT book; the copy of the LIT
    // book goes once it is converted.
    const QStringList files = filesBelow(m_data->filePath("Tavrel/Lyrrun"));
    // The two converters, which are copied here to run, and one converted book. A fourth file
    // would be a leftover of the conversion.
    QCOMPARE(files.size(), 3);
    QVERIFY(files.contains("clit"));
    QVERIFY(files.contains("lit2mobi"));
    QCOMPARE(files.filter(QRegularExpression("^tmplit\\d+\\.mobi$")).size(), 1);
    QVERIFY(!QFileInfo::exists(m_books->filePath("pwned")));
    QVERIFY(!QFileInfo::exists(m_data->filePath("Tavrel/Lyrrun/pwned")));
}

void TestOpenPipeline::secondLitRemovesTheFirstConversion()
{
    QVERIFY(open(fixture("lit/small-weather.lit")));
    // The filter leaves out the converters, which stay from one book to the next.
    const QStringList first = filesBelow(m_data->filePath("Tavrel/Lyrrun")).filter("tmplit");
    QVERIFY(open(fixture("lit/The Lantern Ledger.lit")));
    const QStringList second = filesBelow(m_data->filePath("Tavrel/Lyrrun")).filter("tmplit");
    QCOMPARE(second.size(), 1);
    // The second conversion gets a name of its own and does not reuse the first one's.
    for (const QString& file : first)
        QVERIFY(!second.contains(file));
    QCOMPARE(m_doc->docView()->getProp("doc.title"), QStringLiteral("The Lantern Ledger"));
}

void TestOpenPipeline::missingConverterFailsCleanly_data()
{
    QTest::addColumn<QString>("present");  // the one tool beside the program
    QTest::addColumn<QStringList>("workFolder");
    // clit is copied first; a missing lit2mobi leaves it there alone.
    QTest::newRow("no lit2mobi") << "clit" << QStringList{"clit"};
    // Nothing is copied at all here, although lit2mobi is present: the missing clit ends the work
    // first.
    QTest::newRow("no clit") << "lit2mobi" << QStringList();
}

void TestOpenPipeline::missingConverterFailsCleanly()
{
    QFETCH(QString, present);
    QFETCH(QStringList, workFolder);
    QVERIFY(open(fixture("mobi/lantern-ledger-mobi6.mobi")));
    LVDocView* before = m_doc->docView();
    QTemporaryDir program;
    QVERIFY(QFile::copy(QStringLiteral(PAGORA_PROGRAM_DIR "/") + present, program.filePath(present)));
    // Changed only after the MOBI book is open, so that a book is on screen when the conversion
    // fails.
    WorkFolders::setProgramFolder(program.path());
    QVERIFY(!open(fixture("lit/small-weather.lit")));
    QVERIFY(m_messages.isEmpty());
    // The same object as before: a failed open must not swap the view for a new, empty one.
    QCOMPARE(m_doc->docView(), before);
    QVERIFY(before->isDocumentOpened());
    QCOMPARE(filesBelow(m_data->filePath("Tavrel/Lyrrun")), workFolder);
}

void TestOpenPipeline::damagedLitKeepsTheOpenBook()
{
    QVERIFY(open(fixture("mobi/lantern-ledger-mobi6.mobi")));
    LVDocView* before = m_doc->docView();
    // Random bytes are refused at once; a file that looks like LIT is refused after the converter
    // has failed on it.
    QByteArray fake("ITOLITLS");
    fake += QFile(fixture("malformed/random-bytes.lit")).open(QIODevice::ReadOnly) ? QByteArray(4000, '\x5a') : "";
    const QString lookalike = TestBooks::write(m_books->path(), "look alike.lit", fake);
    for (const QString& path : {fixture("malformed/random-bytes.lit"), lookalike}) {
        // Cleared for each file, so that exactly one message per refusal is required.
        m_messages.clear();
        QVERIFY(!open(path));
        // The message names the file the user chose, not a copy made for the converter.
        QCOMPARE(m_messages, QStringList{kDamaged.arg(QFileInfo(path).fileName())});
        QCOMPARE(m_doc->docView(), before);
        QVERIFY(before->isDocumentOpened());
    }
}

void TestOpenPipeline::conversionPastItsTimeIsStopped()
{
    // A valid header followed by zeros keeps the unpacker busy until it is ended.
    LitConversion::setTimeLimitOverride(500);
    QVERIFY(open(fixture("mobi/lantern-ledger-mobi6.mobi")));
    LVDocView* before = m_doc->docView();
    QVERIFY(!open(fixture("hostile/lit-hang-header-then-zeros.lit")));
    QCOMPARE(m_messages,
             QStringList{"Could not open lit-hang-header-then-zeros.lit: converting the book took longer than 1 s."});
    QCOMPARE(m_doc->docView(), before);
    // Nothing of the book stays, neither its copy nor what the converter had exploded it into.
    QCOMPARE(filesBelow(m_data->filePath("Tavrel/Lyrrun")), (QStringList{"clit", "lit2mobi"}));
    // filesBelow() does not show empty folders, so folders are looked for separately.
    QCOMPARE(QDir(m_data->filePath("Tavrel/Lyrrun")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
}

void TestOpenPipeline::aConversionInAnotherCopyIsWaitedFor()
{
    // This process's lock stands for another copy converting in the same folder.
    QVERIFY(open(fixture("lit/small-weather.lit")));
    // Includes the first book's converted file, which must survive the refused open.
    const QStringList converted = filesBelow(m_data->filePath("Tavrel/Lyrrun"));
    // The lock file lies beside the work folder and not in it, so it does not appear in the lists
    // of files.
    QLockFile other(m_data->filePath("Tavrel/Lyrrun.lock"));
    // Does not wait. That it succeeds also shows that the finished conversion has given up the
    // lock.
    QVERIFY(other.tryLock(0));
    QVERIFY(!open(fixture("lit/The Lantern Ledger.lit")));
    QCOMPARE(m_messages,
             QStringList{"Could not open The Lantern Ledger.lit: another copy of Pagora is converting a LIT "
                         "book. Try again when it has finished."});
    QCOMPARE(filesBelow(m_data->filePath("Tavrel/Lyrrun")), converted);
    other.unlock();
    // The refusal is not lasting: the same book opens once the lock is free.
    QVERIFY(open(fixture("lit/The Lantern Ledger.lit")));
    QCOMPARE(m_doc->docView()->getProp("doc.title"), QStringLiteral("The Lantern Ledger"));
}

void TestOpenPipeline::secondOpenCancelsTheFirst()
{
    // The spies are set up before the first open so that no signal is missed.
    QSignalSpy opened(m_doc.get(), &CFolianDoc::opened);
    QSignalSpy failed(m_doc.get(), &CFolianDoc::openFailed);
    QVERIFY(m_doc->OnOpenDocument(fixture("lit/The Lantern Ledger.lit")));
    // No event loop runs between the two calls, so the first open cannot have reported back when
    // the second one replaces it.
    QVERIFY(m_doc->OnOpenDocument(fixture("chm/kestrel-handbook-utf8.chm")));
    QTRY_COMPARE(opened.count(), 1);
    // Leaves time for a late signal from the cancelled open, which would raise the count to two.
    QTest::qWait(300);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.first().first().toString(), fixture("chm/kestrel-handbook-utf8.chm"));
    // A cancelled open is not a failure and is not reported as one.
    QCOMPARE(failed.count(), 0);
    QCOMPARE(m_doc->docView()->getProp("doc.file.name"), QStringLiteral("kestrel-handbook-utf8.chm"));
}

void TestOpenPipeline::secondLitOpenCancelsTheFirst()
{
    // The first conversion still holds the LIT work folder's lock as the second starts: a lock of
    // this run's own is no other copy's.
    QSignalSpy opened(m_doc.get(), &CFolianDoc::opened);
    QVERIFY(m_doc->OnOpenDocument(fixture("lit/The Lantern Ledger.lit")));
    QVERIFY(m_doc->OnOpenDocument(fixture("lit/small-weather.lit")));
    // A conversion may take longer than the five seconds that QTRY_COMPARE allows.
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 60000);
    // A message about another copy converting would show up here if the run mistook its own lock
    // for a foreign one.
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(u'\n')));
    QCOMPARE(opened.first().first().toString(), fixture("lit/small-weather.lit"));
    QCOMPARE(m_doc->docView()->getProp("doc.title"), QStringLiteral("A Small Book of Weather"));
}

// Supplies main() with the application object. The .moc file is included after it because the
// Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestOpenPipeline)
#include "tst_openpipeline.moc"

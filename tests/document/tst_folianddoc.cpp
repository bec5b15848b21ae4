#include <QtTest>

#include <QTemporaryDir>

#include "CFolianDoc.h"
#include "ComicExtraction.h"
#include "EngineCommands.h"
#include "LVDocView.h"
#include "OpenAndWait.h"
#include "TempSettings.h"
#include "TestBooks.h"
#include "UserMessage.h"

using TestBooks::fixture;

namespace {

// Stands in for the main frame: it already shows an ebook view and can make one.
class PaneHost : public ViewHost {
public:
    bool hasPaneView(ViewKind kind) const override { return kind == m_kind; }
    bool createPaneView(ViewKind kind) override
    {
        ++created;
        m_kind = kind;
        return kind == ViewKind::Ebook;
    }
    ViewKind m_kind = ViewKind::Ebook;
    int created = 0;
};

// The frame shows the document's messages; here they go straight to the message handler.
void showMessages(CFolianDoc& doc)
{
    QObject::connect(&doc, &CFolianDoc::openFailed, [](const QString&, const QString& message) {
        if (!message.isEmpty())
            UserMessage::show(message);
    });
}

const QString kInvalidFile = QStringLiteral("Please input valid file (*.lit;.mobi;.azw;.chm;.cbz;.epub)");

}  // namespace

class TestFolianDoc : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fileNamePart_data();
    void fileNamePart();
    void acceptsTheBookExtensions_data();
    void acceptsTheBookExtensions();
    void rejectsOtherNames_data();
    void rejectsOtherNames();
    void failedOpenKeepsTheOpenBook_data();
    void failedOpenKeepsTheOpenBook();
    void drmBookIsRefusedAsSuch();
    void epubOpensOrSaysWhy_data();
    void epubOpensOrSaysWhy();
    void reopeningShowsWhereTheBookWasLeft();
    void switchesBackToTheEbookView();

private:
    // First: the settings are the suite's own before anything reads them.
    TempSettings m_settings;
    QTemporaryDir m_dir;
    QStringList m_messages;
    PaneHost m_host;
};

void TestFolianDoc::init()
{
    // Each test opens its books as for the first time.
    TempSettings::forgetReadingPlaces();
    m_messages.clear();
    m_host = PaneHost();
    UserMessage::setHandler([this](const QString& text) { m_messages.append(text); });
}

void TestFolianDoc::cleanup()
{
    UserMessage::setHandler({});
}

void TestFolianDoc::fileNamePart_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("full path") << "/home/reader/books/ledger.mobi"
                               << "ledger.mobi";
    QTest::newRow("bare name") << "ledger.mobi"
                               << "ledger.mobi";
    QTest::newRow("dot in folder") << "/home/my.books/readme"
                                   << "readme";
    QTest::newRow("trailing slash") << "/home/books/"
                                    << "";
    QTest::newRow("backslash is no separator here") << "C:\\books\\a.mobi"
                                                    << "C:\\books\\a.mobi";
}

void TestFolianDoc::fileNamePart()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(CFolianDoc::GetFileNamePart(path), name);
}

void TestFolianDoc::acceptsTheBookExtensions_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow(".mobi") << "mobi/small-weather-calibre.mobi";
    QTest::newRow(".azw") << "azw/lantern-ledger-kf8.azw";
    QTest::newRow(".chm") << "chm/kestrel-handbook-utf8.chm";
    QTest::newRow(".epub") << "epub/lantern-ledger.epub";
}

void TestFolianDoc::acceptsTheBookExtensions()
{
    QFETCH(QString, file);
    CFolianDoc doc;
    doc.setViewHost(&m_host);
    showMessages(doc);
    QVERIFY(openAndWait(doc, fixture(file)));
    QVERIFY(doc.docView()->isDocumentOpened());
    QCOMPARE(doc.docView()->getProp("doc.file.name"), QFileInfo(file).fileName());
    QVERIFY(m_messages.isEmpty());
    QCOMPARE(m_host.created, 0);  // the ebook view was already there
}

void TestFolianDoc::rejectsOtherNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("upper-case extension") << fixture("names/BOOK.AZW");
    QTest::newRow("last suffix counts") << fixture("names/weather.mobi.bak");
    QTest::newRow("no dot") << fixture("names/weatherbook");
}

void TestFolianDoc::rejectsOtherNames()
{
    QFETCH(QString, path);
    CFolianDoc doc;
    doc.setViewHost(&m_host);
    showMessages(doc);
    QVERIFY(openAndWait(doc, fixture("mobi/small-weather-calibre.mobi")));
    LVDocView* before = doc.docView();
    QVERIFY(!openAndWait(doc, path));
    QCOMPARE(m_messages, QStringList{kInvalidFile});
    // The book on screen stays.
    QCOMPARE(doc.docView(), before);
    QVERIFY(doc.docView()->isDocumentOpened());
}

void TestFolianDoc::failedOpenKeepsTheOpenBook_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    const QString damaged = QStringLiteral("Could not open %1: the file is damaged or is not a supported book.");
    for (const QString& file : TestBooks::malformedFixtures()) {
        if (file.endsWith(".lit"))
            continue;
        QTest::newRow(qPrintable(file)) << file << damaged.arg(QFileInfo(file).fileName());
    }
    QTest::newRow("missing") << "mobi/not-there.mobi"
                             << "Could not open not-there.mobi: the file does not exist or cannot be read.";
}

void TestFolianDoc::failedOpenKeepsTheOpenBook()
{
    // A damaged file either opens for what can be read of it or is refused; when refused, the
    // book that was open stays, at its place.
    QFETCH(QString, file);
    QFETCH(QString, message);
    CFolianDoc doc;
    doc.setViewHost(&m_host);
    showMessages(doc);
    QVERIFY(openAndWait(doc, fixture("mobi/lantern-ledger-mobi6.mobi")));
    LVDocView* before = doc.docView();
    before->Resize(600, 400);
    before->doCommand(DCMD_PAGEDOWN, 2);
    const int position = before->GetPos();
    if (openAndWait(doc, fixture(file))) {
        QVERIFY(m_messages.isEmpty());
        QVERIFY(doc.docView()->isDocumentOpened());
        return;
    }
    QCOMPARE(m_messages, QStringList{message});
    QCOMPARE(doc.docView(), before);
    QVERIFY(before->isDocumentOpened());
    QCOMPARE(before->GetPos(), position);
}

void TestFolianDoc::drmBookIsRefusedAsSuch()
{
    QTemporaryDir dir;
    const QString path = TestBooks::writeDrmBook(dir.path(), "locked.azw");
    QVERIFY(!path.isEmpty());
    CFolianDoc doc;
    doc.setViewHost(&m_host);
    showMessages(doc);
    QVERIFY(!openAndWait(doc, path));
    QCOMPARE(m_messages, QStringList{"Could not open locked.azw: the book is protected by DRM and cannot be shown."});
}

namespace {

TestBooks::EpubParts twoChapters()
{
    TestBooks::EpubParts parts;
    parts.title = "Two Harbours";
    parts.authors = {"Ida Berg"};
    parts.chapters = {"<p>The north harbour froze in January.</p>", "<p>The south harbour never froze at all.</p>"};
    return parts;
}

}  // namespace

void TestFolianDoc::epubOpensOrSaysWhy_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("maxEntries");  // the archive bounds for the open, 0 for the usual
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<QString>("message");  // empty: the book opens
    QTest::addColumn<QString>("shown");    // then the first screen shows this

    const QString north = QStringLiteral("The north harbour froze in January.");
    const QByteArray book = TestBooks::makeEpub(twoChapters());
    QTest::newRow("plain") << "plain.epub" << book << qint64(0) << qint64(0) << QString() << north;

    TestBooks::EpubParts parts = twoChapters();
    parts.moreManifest = "<item id=\"gone\" href=\"gone.xhtml\" media-type=\"application/xhtml+xml\"/>\n";
    parts.spineBefore = "<itemref idref=\"gone\"/>\n";
    QTest::newRow("spine item missing") << "gone.epub" << TestBooks::makeEpub(parts) << qint64(0) << qint64(0)
                                        << QString() << north;
    parts = twoChapters();
    parts.mimetypeFirst = false;
    QTest::newRow("mimetype last") << "late.epub" << TestBooks::makeEpub(parts) << qint64(0) << qint64(0) << QString()
                                   << north;
    parts = twoChapters();
    parts.moreManifest = "<item id=\"out\" href=\"../../outside.xhtml\" media-type=\"application/xhtml+xml\"/>\n";
    parts.spineBefore = "<itemref idref=\"out\"/>\n";
    parts.moreEntries = {{"../outside.xhtml", "<html><body><p>Outside the book.</p></body></html>"}};
    QTest::newRow("name climbing out") << "climb.epub" << TestBooks::makeEpub(parts) << qint64(0) << qint64(0)
                                       << QString() << north;

    parts = twoChapters();
    parts.moreEntries = {
        {"META-INF/encryption.xml",
         "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
         "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData><enc:EncryptionMethod "
         "Algorithm=\"http://www.w3.org/2001/04/xmlenc#aes128-cbc\"/><enc:CipherData><enc:CipherReference "
         "URI=\"OEBPS/ch2.xhtml\"/></enc:CipherData></enc:EncryptedData></encryption>"}};
    QTest::newRow("protected") << "locked.epub" << TestBooks::makeEpub(parts) << qint64(0) << qint64(0)
                               << "Could not open locked.epub: the book is protected by DRM." << QString();

    const QString damaged = QStringLiteral("Could not open %1: the file is damaged or is not a supported book.");
    QTest::newRow("cut short") << "cut.epub" << book.left(book.size() * 2 / 3) << qint64(0) << qint64(0)
                               << damaged.arg("cut.epub") << QString();
    QTest::newRow("no ZIP") << "text.epub" << QByteArray("just some text, no archive").repeated(4) << qint64(0)
                            << qint64(0) << damaged.arg("text.epub") << QString();
    QTest::newRow("ZIP of no book") << "other.epub"
                                    << TestBooks::makeZip({{"readme.txt", "nothing here"}, {"page.html", "<p>x</p>"}})
                                    << qint64(0) << qint64(0) << damaged.arg("other.epub") << QString();
    QTest::newRow("office document") << "letter.epub"
                                     << TestBooks::makeZip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                                                            {"content.xml", "<office:document-content/>"}})
                                     << qint64(0) << qint64(0) << damaged.arg("letter.epub") << QString();

    // The archive bounds of the comics, lowered: this book has 6 entries and unpacks to about 2 kB.
    QTest::newRow("too many entries") << "many.epub" << book << qint64(5) << qint64(0)
                                      << "Could not open many.epub: the archive holds more than 5 files." << QString();
    QTest::newRow("unpacks too large") << "large.epub" << book << qint64(0) << qint64(1000)
                                       << "Could not open large.epub: the archive unpacks to more than 1000 bytes."
                                       << QString();
}

void TestFolianDoc::epubOpensOrSaysWhy()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, maxEntries);
    QFETCH(qint64, maxBytes);
    QFETCH(QString, message);
    QFETCH(QString, shown);
    const ComicExtraction::Limits usual = ComicExtraction::limits();
    ComicExtraction::Limits limits = usual;
    if (maxEntries > 0)
        limits.maxEntries = maxEntries;
    if (maxBytes > 0)
        limits.maxBytes = maxBytes;
    ComicExtraction::setLimits(limits);
    const auto restore = qScopeGuard([usual] { ComicExtraction::setLimits(usual); });

    CFolianDoc doc;
    doc.setViewHost(&m_host);
    showMessages(doc);
    QVERIFY(openAndWait(doc, fixture("mobi/lantern-ledger-mobi6.mobi")));
    LVDocView* before = doc.docView();
    const QString path = TestBooks::write(m_dir.path(), name, bytes);
    if (message.isEmpty()) {
        QVERIFY2(openAndWait(doc, path), qPrintable(m_messages.join(u'\n')));
        QVERIFY(m_messages.isEmpty());
        doc.docView()->Resize(600, 400);
        QVERIFY2(doc.docView()->getPageText().contains(shown), qPrintable(doc.docView()->getPageText()));
        QVERIFY(!doc.docView()->getPageText().contains("Outside the book."));
        return;
    }
    QVERIFY(!openAndWait(doc, path));
    QCOMPARE(m_messages, QStringList{message});
    // The book that was open stays.
    QCOMPARE(doc.docView(), before);
    QVERIFY(before->isDocumentOpened());
}

void TestFolianDoc::reopeningShowsWhereTheBookWasLeft()
{
    CFolianDoc doc;
    doc.setViewHost(&m_host);
    showMessages(doc);
    QVERIFY(openAndWait(doc, fixture("mobi/small-weather-calibre.mobi")));
    LVDocView* first = doc.docView();
    QCOMPARE(first->GetPos(), 0);
    const QString start = first->getPageText();
    first->doCommand(DCMD_PAGEDOWN, 2);
    const int pos = first->GetPos();
    const QString left = first->getPageText();
    QVERIFY(pos > 0);
    QVERIFY(openAndWait(doc, fixture("mobi/small-weather-calibre.mobi")));
    QVERIFY(doc.docView() != first);
    QCOMPARE(doc.docView()->GetPos(), pos);
    QCOMPARE(doc.docView()->getPageText(), left);
    // Back is the beginning, where the book would have opened.
    QVERIFY(doc.docView()->goBack());
    QCOMPARE(doc.docView()->GetPos(), 0);
    QCOMPARE(doc.docView()->getPageText(), start);
    // A second book replaces the first.
    QVERIFY(openAndWait(doc, fixture("chm/kestrel-handbook-utf8.chm")));
    QCOMPARE(doc.docView()->getProp("doc.file.name"), QStringLiteral("kestrel-handbook-utf8.chm"));
}

void TestFolianDoc::switchesBackToTheEbookView()
{
    CFolianDoc doc;
    m_host.m_kind = ViewHost::ViewKind::Comic;
    doc.setViewHost(&m_host);
    showMessages(doc);
    QVERIFY(openAndWait(doc, fixture("mobi/small-weather-calibre.mobi")));
    QCOMPARE(m_host.created, 1);
    QVERIFY(m_host.hasPaneView(ViewHost::ViewKind::Ebook));
    // A file that is refused does not change the pane.
    m_host.m_kind = ViewHost::ViewKind::Comic;
    QVERIFY(!openAndWait(doc, fixture("malformed/random-bytes.mobi")));
    QCOMPARE(m_host.created, 1);
    QVERIFY(m_host.hasPaneView(ViewHost::ViewKind::Comic));
}

QTEST_MAIN(TestFolianDoc)
#include "tst_folianddoc.moc"

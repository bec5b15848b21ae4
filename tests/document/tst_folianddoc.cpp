#include <QtTest>

#include <QTemporaryDir>

#include "CFolianDoc.h"
#include "EngineCommands.h"
#include "LVDocView.h"
#include "OpenAndWait.h"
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

const QString kInvalidFile = QStringLiteral("Please input valid file (*.lit;.mobi;.azw;.chm;.cbz)");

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
    void reopeningStartsAtTheBeginning();
    void switchesBackToTheEbookView();

private:
    QStringList m_messages;
    PaneHost m_host;
};

void TestFolianDoc::init()
{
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

void TestFolianDoc::reopeningStartsAtTheBeginning()
{
    CFolianDoc doc;
    doc.setViewHost(&m_host);
    showMessages(doc);
    QVERIFY(openAndWait(doc, fixture("mobi/small-weather-calibre.mobi")));
    LVDocView* first = doc.docView();
    first->doCommand(DCMD_PAGEDOWN, 2);
    QVERIFY(first->GetPos() > 0);
    QVERIFY(openAndWait(doc, fixture("mobi/small-weather-calibre.mobi")));
    QVERIFY(doc.docView() != first);
    QCOMPARE(doc.docView()->GetPos(), 0);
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

// A big book shows its first part, read before the rest, in an empty window, and becomes the
// whole book where the reader is once the rest is read: through the program's window.

#include <QtTest>

#include <QSignalSpy>

#include "BigBook.h"
#include "CFolianApp.h"
#include "CFolianDoc.h"
#include "CMainFrame.h"
#include "LVDocView.h"
#include "MPCStatusBar.h"
#include "OpenAndWait.h"
#include "TempSettings.h"
#include "TestBooks.h"
#include "UserMessage.h"
#include "WorkFolders.h"

using TestBooks::fixture;

namespace {

QStringList& messages()
{
    static QStringList list;
    return list;
}

// The first words of a screen's text, enough to tell one screen from another.
QString opening(const QString& screenText)
{
    return screenText.simplified().left(120);
}

}  // namespace

class TestBigBookFirstPart : public QObject {
    Q_OBJECT
public:
    explicit TestBigBookFirstPart(CFolianApp* app) : m_app(app) {}

private slots:
    void initTestCase();
    // First: the window is empty.
    void theFirstPartShowsWhileTheRestIsRead();
    void aBookOnScreenStaysUntilTheNextIsWhole();

private:
    CMainFrame* frame() const { return m_app->mainFrame(); }
    LVDocView* engine() const { return m_app->document()->docView(); }
    QWidget* view() const { return frame()->activeView(); }
    QString counter() const { return frame()->statusBarPanes()->GetPaneText(0); }
    bool open(const QString& path) { return appOpen(*m_app, path); }

    CFolianApp* m_app;
};

void TestBigBookFirstPart::initTestCase()
{
    QVERIFY(frame());
    frame()->resize(800, 900);
    QVERIFY(QTest::qWaitForWindowActive(frame()));
}

void TestBigBookFirstPart::theFirstPartShowsWhileTheRestIsRead()
{
    QVERIFY(!engine()->isDocumentOpened());
    // What the window held when the first part came: the open still running, its screen, and the
    // screen after a page down in it.
    bool openingThen = false;
    bool previewingThen = false;
    int sectionsThen = 0;
    QString firstScreen;
    QString movedTo;
    const QObject scope;  // the connections end with the test
    connect(m_app->document(), &CFolianDoc::previewed, &scope, [&] {
        openingThen = m_app->document()->isOpening();
        previewingThen = m_app->document()->isPreviewingBook();
        sectionsThen = engine()->sectionCount();
        firstScreen = engine()->getPageText();
        QTest::keyClick(view(), Qt::Key_PageDown);
        movedTo = opening(engine()->getPageText());
    });
    QSignalSpy previewed(m_app->document(), &CFolianDoc::previewed);
    QVERIFY(open(BigBook::doublePath()));
    QCOMPARE(previewed.count(), 1);
    QVERIFY(openingThen);
    QVERIFY(previewingThen);
    QVERIFY2(firstScreen.simplified().contains(QLatin1String(BigBook::kFirstSentence)), qPrintable(firstScreen));
    QVERIFY(!movedTo.isEmpty() && !movedTo.contains(QLatin1String(BigBook::kFirstSentence).left(40)));

    // Whole now, where the reader went meanwhile.
    QVERIFY(!m_app->document()->isPreviewingBook());
    QVERIFY(sectionsThen > 0 && sectionsThen * 10 < engine()->sectionCount());
    QCOMPARE(opening(engine()->getPageText()), movedTo);
    // Its contents page's 143 chapters, a search's hits deep in the book and at its end, and the
    // counter settled on the whole book.
    QCOMPARE(engine()->contents().size(), 2 * 143);
    const std::vector<int> deep = engine()->findSections(QLatin1String(BigBook::kDeepSentence), false).result();
    QCOMPARE(deep.size(), size_t(1));
    QVERIFY(deep.front() * 10 > engine()->sectionCount() * 8);
    const std::vector<int> last = engine()->findSections(QLatin1String(BigBook::kLastSentence), false).result();
    QCOMPARE(last.size(), size_t(1));
    QVERIFY(last.front() > deep.front());
    QTRY_VERIFY_WITH_TIMEOUT(engine()->isLayoutComplete(), 60000);
    QTRY_COMPARE(counter(), QString::asprintf("Pages 2/%d", engine()->getPageCount()));
    QVERIFY(messages().isEmpty());
}

void TestBigBookFirstPart::aBookOnScreenStaysUntilTheNextIsWhole()
{
    QVERIFY(open(fixture(QStringLiteral("mobi/palmdoc-plain-small.mobi"))));
    // At its start again, where a first part would be shown.
    TempSettings::forgetReadingPlaces();
    QVERIFY(engine()->isDocumentOpened());
    QSignalSpy previewed(m_app->document(), &CFolianDoc::previewed);
    QVERIFY(open(BigBook::doublePath()));
    QCOMPARE(previewed.count(), 0);
    QVERIFY(engine()->getPageText().simplified().contains(QLatin1String(BigBook::kFirstSentence)));
    QVERIFY(messages().isEmpty());
}

int main(int argc, char** argv)
{
    const TempSettings settings;
    if (!settings.isValid())
        return 1;
    UserMessage::setHandler([](const QString& text) { messages() << text; });
    WorkFolders::setProgramFolder(QStringLiteral(PAGORA_PROGRAM_DIR));

    char* appArgv[] = {argv[0], nullptr};
    int appArgc = 1;
    CFolianApp app(appArgc, appArgv);
    if (!app.InitInstance())
        return 1;
    TestBigBookFirstPart test(&app);
    const int result = QTest::qExec(&test, argc, argv);
    app.ExitInstance();
    return result;
}

#include "tst_bigbookfirstpart.moc"

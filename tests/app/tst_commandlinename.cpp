/*
 * Checks the window title, the stored recent-file entry and reopening from the menu for a book
 * whose name no QString can hold. main sends settings and data to temporary folders and writes the
 * book there before it constructs the application. The tests share that one application and run in
 * the order declared: the last needs the book opened by the first to be in the recent list
 * already.
 */
#include <QtTest>

#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

#include "CFolianApp.h"
#include "CFolianDoc.h"
#include "CMainFrame.h"
#include "LVDocView.h"
#include "OpenAndWait.h"
#include "TestBooks.h"
#include "UserMessage.h"

using TestBooks::fixture;

// The program started with a book whose name is not valid UTF-8 (Latin-1 bytes, as older systems
// and archives leave them) on its command line.
namespace {

// "café crème.mobi" in Latin-1.
const QByteArray kLatin1Name("caf\xe9 cr\xe8me.mobi");
// The bytes E9 and E8 are each followed by a plain ASCII character, so neither completes a UTF-8
// sequence and each decodes to one U+FFFD.
const QString kShownName = u"caf\uFFFD cr\uFFFDme.mobi"_qs;

// Filled by the handler that main installs; an empty list means the program had nothing to tell
// the user.
QStringList& messages()
{
    static QStringList list;
    return list;
}

}  // namespace

class TestCommandLineName : public QObject {
    Q_OBJECT
public:
    TestCommandLineName(CFolianApp* app, QByteArray book) : m_app(app), m_book(std::move(book)) {}

private slots:
    void theBookOpens();
    void theRecentListKeepsItsName();
    void itOpensAgainFromTheRecentList();

private:
    QString title() const { return m_app->mainFrame()->windowHandle()->title(); }

    CFolianApp* m_app;
    QByteArray m_book;
};

void TestCommandLineName::theBookOpens()
{
    // Once the window has shown.
    QTRY_VERIFY(m_app->document()->docView()->isDocumentOpened());
    QVERIFY2(messages().isEmpty(), qPrintable(messages().join(u'\n')));
    QCOMPARE(title(), kShownName + QStringLiteral(" - Pagora"));
    // The document's path is text, so it holds the decoded form, in which the two original bytes
    // are lost. The byte-exact name is checked in the recent list instead.
    QCOMPARE(m_app->document()->GetPathName(), QFile::decodeName(m_book));
}

void TestCommandLineName::theRecentListKeepsItsName()
{
    // By its bytes, so that the next start finds the file again.
    QCOMPARE(m_app->recentFiles().localName(0), m_book);
    const QVariant stored =
        QSettings(QStringLiteral("Orvane"), QStringLiteral("Pagora")).value(QStringLiteral("Recent File List/File1"));
    // A stored string would convert to a byte array as well, so the type is checked before the
    // content.
    QCOMPARE(stored.typeId(), int(QMetaType::QByteArray));
    QCOMPARE(stored.toByteArray(), m_book);
}

void TestCommandLineName::itOpensAgainFromTheRecentList()
{
    // Opening another book pushes the first one down to second place, where its menu item begins
    // with "&2 ".
    QVERIFY(appOpen(*m_app, fixture(QStringLiteral("azw/lantern-ledger-mobi6.azw"))));
    QCOMPARE(title(), QStringLiteral("lantern-ledger-mobi6.azw - Pagora"));
    QMenu* file = m_app->mainFrame()->menuBar()->actions().first()->menu();
    QAction* second = nullptr;
    for (QAction* action : file->actions()) {
        if (action->isVisible() && action->text().startsWith(QLatin1String("&2 ")))
            second = action;
    }
    QVERIFY(second);
    QVERIFY2(second->text().endsWith(u'/' + kShownName), qPrintable(second->text()));
    // The title is waited for rather than read at once, since the book may finish opening after
    // trigger() has returned.
    second->trigger();
    QTRY_COMPARE(title(), kShownName + QStringLiteral(" - Pagora"));
    QVERIFY2(messages().isEmpty(), qPrintable(messages().join(u'\n')));
}

int main(int argc, char** argv)
{
    QTemporaryDir settings;
    QTemporaryDir books;
    if (!settings.isValid() || !books.isValid())
        return 1;
    // Set before the application is constructed, so that nothing it reads or writes at startup
    // touches the user's own settings and data.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(settings.path() + QStringLiteral("/data")));
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, settings.path());
        QSettings::setPath(format, QSettings::SystemScope, settings.path() + QStringLiteral("/system"));
    }
    UserMessage::setHandler([](const QString& text) { messages() << text; });

    // QFile cannot name such a file; the C library takes the bytes as they are.
    QFile source(fixture(QStringLiteral("mobi/small-weather-calibre.mobi")));
    if (!source.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray contents = source.readAll();
    // Not const, because argv needs a writable pointer. The array is declared before the
    // application and so outlives it, as Qt requires of the arguments it was given.
    QByteArray book = QFile::encodeName(books.path()) + '/' + kLatin1Name;
    FILE* out = std::fopen(book.constData(), "wb");
    if (!out || std::fwrite(contents.constData(), 1, size_t(contents.size()), out) != size_t(contents.size()))
        return 1;
    // Closing writes out what is still buffered, so the application finds the whole book.
    std::fclose(out);

    char* appArgv[] = {argv[0], book.data(), nullptr};
    int appArgc = 2;
    CFolianApp app(appArgc, appArgv);
    if (!app.InitInstance())
        return 1;
    TestCommandLineName test(&app, book);
    const int result = QTest::qExec(&test, argc, argv);
    app.ExitInstance();
    return result;
}

#include "tst_commandlinename.moc"

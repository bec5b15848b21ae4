#include <QtTest>

#include <QSettings>
#include <QTemporaryDir>

#include "CFolianApp.h"
#include "CFolianDoc.h"
#include "CMainFrame.h"
#include "UserMessage.h"

// The program started with a book it refuses before its window exists: the file named on the
// command line is not there. The window still shows, and says why, once.
namespace {

QStringList& messages()
{
    static QStringList list;
    return list;
}

// Whether the window was on screen when the message came.
bool& windowShownAtMessage()
{
    static bool shown = false;
    return shown;
}

}  // namespace

class TestCommandLineRefused : public QObject {
    Q_OBJECT
public:
    explicit TestCommandLineRefused(CFolianApp* app) : m_app(app) {}

private slots:
    void theWindowShowsAndSaysWhy();

private:
    CFolianApp* m_app;
};

void TestCommandLineRefused::theWindowShowsAndSaysWhy()
{
    QTRY_VERIFY(m_app->mainFrame()->isVisible());
    QCOMPARE(m_app->mainFrame()->windowTitle(), QStringLiteral("Pagora"));
    QCOMPARE(messages(),
             QStringList{QStringLiteral("Could not open gone.mobi: the file does not exist or cannot be read.")});
    QVERIFY(windowShownAtMessage());
    QVERIFY(m_app->document()->GetPathName().isEmpty());
    // Nothing more comes later: not a second message, not the window hidden again.
    QTest::qWait(600);
    QCOMPARE(messages().size(), 1);
    QVERIFY(m_app->mainFrame()->isVisible());
}

int main(int argc, char** argv)
{
    QTemporaryDir settings;
    QTemporaryDir books;
    if (!settings.isValid() || !books.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(settings.path() + QStringLiteral("/data")));
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, settings.path());
        QSettings::setPath(format, QSettings::SystemScope, settings.path() + QStringLiteral("/system"));
    }

    QByteArray book = QFile::encodeName(books.path()) + "/gone.mobi";
    char* appArgv[] = {argv[0], book.data(), nullptr};
    int appArgc = 2;
    CFolianApp app(appArgc, appArgv);
    UserMessage::setHandler([&app](const QString& text) {
        messages() << text;
        windowShownAtMessage() = app.mainFrame() && app.mainFrame()->isVisible();
    });
    if (!app.InitInstance())
        return 1;
    TestCommandLineRefused test(&app);
    const int result = QTest::qExec(&test, argc, argv);
    app.ExitInstance();
    return result;
}

#include "tst_commandlinerefused.moc"

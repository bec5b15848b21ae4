// The whole program as a reader meets it: the main window with its menus, toolbar and status bar,
// the ebook and comic views in it, driven by keys, the wheel and the mouse. Expected values come
// from the sample books' notes or from counting pixels of the window.

#include <QtTest>

#include <QAbstractScrollArea>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QToolBar>

#include <functional>

#include "CFolianApp.h"
#include "CFolianDoc.h"
#include "CFolianView.h"
#include "CMainFrame.h"
#include "CVantleView.h"
#include "CommandId.h"
#include "LVDocView.h"
#include "MPCStatusBar.h"
#include "OpenAndWait.h"
#include "TestBooks.h"
#include "UserMessage.h"
#include "WorkFolders.h"
#include "mvImage.h"

using TestBooks::fixture;

namespace {

QStringList& messages()
{
    static QStringList list;
    return list;
}

[[maybe_unused]] QString paneText(CMainFrame* frame)
{
    return frame->statusBarPanes()->GetPaneText(0);
}

// Runs `open` and, from inside the modal dialog it shows, hands the dialog to `look` and closes it.
// False when no dialog showed.
bool duringDialog(const std::function<void()>& open, const std::function<void(QDialog*)>& look)
{
    bool shown = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        shown = true;
        look(dialog);
        dialog->reject();
    });
    open();
    return shown;
}

}  // namespace

class TestReaderWindow : public QObject {
    Q_OBJECT
public:
    explicit TestReaderWindow(CFolianApp* app) : m_app(app) {}

private slots:
    void initTestCase();
    void init();

    void aBookWithoutATitle();

private:
    CMainFrame* frame() const { return m_app->mainFrame(); }
    bool open(const QString& path) { return appOpen(*m_app, path); }

    CFolianApp* m_app;
    QTemporaryDir m_books;
};

void TestReaderWindow::initTestCase()
{
    QVERIFY(m_books.isValid());
    QVERIFY(frame());
    QVERIFY(QTest::qWaitForWindowActive(frame()));
}

void TestReaderWindow::init()
{
    messages().clear();
    // Without a window manager nothing gives the window back its activation after a dialog.
    frame()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame()));
}

void TestReaderWindow::aBookWithoutATitle()
{
    // The information shows the empty title the book has; the window's title names the file.
    const QString path = TestBooks::write(m_books.path(), QStringLiteral("field notes.mobi"),
                                          TestBooks::makeMobi("<html><body><p>Notes.</p></body></html>", 65001, ""));
    QVERIFY(open(path));
    QCOMPARE(frame()->windowTitle(), QStringLiteral("field notes.mobi - Pagora"));
    QString title = QStringLiteral("(not read)");
    QVERIFY(duringDialog([this] { QTest::keyClick(frame()->activeView(), Qt::Key_I, Qt::ControlModifier); },
                         [&](QDialog* dialog) {
                             for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
                                 if (edit->accessibleName() == QLatin1String("Title"))
                                     title = edit->text();
                             }
                         }));
    QCOMPARE(title, QString());
    QVERIFY(messages().isEmpty());
}

int main(int argc, char** argv)
{
    QTemporaryDir settings;
    if (!settings.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(settings.path() + QStringLiteral("/data")));
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, settings.path());
        QSettings::setPath(format, QSettings::SystemScope, settings.path() + QStringLiteral("/system"));
    }
    UserMessage::setHandler([](const QString& text) { messages() << text; });
    // The archiver lies in the build folder, not beside the test.
    WorkFolders::setProgramFolder(QStringLiteral(PAGORA_PROGRAM_DIR));

    char* appArgv[] = {argv[0], nullptr};
    int appArgc = 1;
    CFolianApp app(appArgc, appArgv);
    if (!app.InitInstance())
        return 1;
    TestReaderWindow test(&app);
    const int result = QTest::qExec(&test, argc, argv);
    app.ExitInstance();
    return result;
}

#include "tst_readerwindow.moc"

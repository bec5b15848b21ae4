/*
 * Checks the running of outside programs, the making and purging of work folders, and the lookup
 * of book formats by name and content. init() gives each test a new temporary data folder and
 * points WorkFolders at it, so the purges work on folders the test made. The runner tests attach a
 * spy to finished(), start a program, wait for the signal and read the Result it carries. They use
 * small Unix programs such as sh, cat and dd, and one looks into /proc, so they need a Linux
 * system.
 */
#include <QtTest>

#include <QLockFile>
#include <QTemporaryDir>

#include <csignal>

#include "FolderTree.h"
#include "FormatTable.h"
#include "ToolRunner.h"
#include "WorkFolders.h"

// The tool runner, the work folders and the format table: the parts of an open that do not read
// a book.
class TestToolRunner : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void formatTable_data();
    void formatTable();
    void dialogFilterAndMessageList();
    void reportsStartAndEnd_data();
    void reportsStartAndEnd();
    void argumentsReachTheProgramUnchanged();
    void cancelEndsWhatTheToolStarted();
    void timeLimitEndsTheTool();
    void fileSizeLimitEndsTheTool();
    void uniqueWorkFoldersWithinOneTick();
    void purgeSparesFilesAndRemovesOldFolders();
    void purgeSparesTheFoldersOfARunningCopy();
    void deletionNeverFollowsALink();

private:
    // Held by pointer so that each test can have a folder of its own; resetting it deletes the
    // folder with its content.
    std::unique_ptr<QTemporaryDir> m_data;
};

void TestToolRunner::init()
{
    m_data = std::make_unique<QTemporaryDir>();
    WorkFolders::setApplicationDataFolder(m_data->path());
}

void TestToolRunner::cleanup()
{
    // The path is withdrawn before the folder it names is deleted.
    WorkFolders::setApplicationDataFolder(QString());
    m_data.reset();
}

void TestToolRunner::formatTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");  // empty: refused
    QTest::addColumn<QByteArray>("goodHead");
    // A Palm database carries its type and creator at byte 60, so sixty filler bytes come before
    // the eight that are checked.
    QTest::newRow("mobi") << "a.mobi"
                          << ".mobi" << QByteArray(60, '\0') + "BOOKMOBI";
    QTest::newRow("plain palm text") << "a.azw"
                                     << ".azw" << QByteArray(60, '\0') + "TEXtREAd";
    QTest::newRow("help file") << "a.chm"
                               << ".chm" << QByteArray("ITSF\3\0\0\0");
    QTest::newRow("lit") << "a b.lit"
                         << ".lit" << QByteArray("ITOLITLS");
    QTest::newRow("comic: the archiver judges") << "x.cbz"
                                                << ".cbz" << QByteArray();
    // The match is case-sensitive: .azw is in the table, .AZW is refused.
    QTest::newRow("upper case") << "BOOK.AZW"
                                << "" << QByteArray();
    QTest::newRow("last suffix") << "book.mobi.bak"
                                 << "" << QByteArray();
    QTest::newRow("no dot") << "book"
                            << "" << QByteArray();
    QTest::newRow("epub") << "book.epub"
                          << ".epub"
                          << QByteArray(
                                 "PK\3\4\24\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\10\0\0\0mimetype"
                                 "application/epub+zip");
}

void TestToolRunner::formatTable()
{
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QFETCH(QByteArray, goodHead);
    const BookFormat* format = FormatTable::findByName(name);
    // Refused names end here, because there is no format to look into.
    if (extension.isEmpty()) {
        QVERIFY(!format);
        return;
    }
    QVERIFY(format);
    QCOMPARE(format->extension, extension);
    // Comparing two conditions tests both directions: .cbz must be shown as a comic, and no other
    // row may be. The next line does the same for .lit and the conversion step.
    QCOMPARE(format->view == ViewHost::ViewKind::Comic, extension == ".cbz");
    QCOMPARE(format->step == BookFormat::Step::ConvertLit, extension == ".lit");
    // A format without a content check must have an empty head in its row, so a row cannot carry
    // sample bytes that nothing looks at.
    if (!format->contentCheck) {
        QVERIFY(goodHead.isEmpty());
        return;
    }
    QVERIFY(format->contentCheck(goodHead));
    // Eighty bytes reach past the signature at 60 to 67, so the refusal comes from the content and
    // not from a short head. The empty head then tests the short case.
    QVERIFY(!format->contentCheck(QByteArray(80, 'x')));
    QVERIFY(!format->contentCheck(QByteArray()));
}

void TestToolRunner::dialogFilterAndMessageList()
{
    // The two lists differ in order: .cbz is second in the dialog's filter and fifth in the
    // extension list. Both orders are fixed here.
    QCOMPARE(FormatTable::dialogFilter(), QStringLiteral("eBook Files (*.lit *.cbz *.mobi *.azw *.chm *.epub)"));
    QCOMPARE(FormatTable::extensionList(), QStringLiteral(".lit;.mobi;.azw;.chm;.cbz;.epub"));
    QCOMPARE(FormatTable::extensionList(ViewHost::ViewKind::Comic), QStringLiteral(".cbz"));
    // The desktop registration gets its globs and types from the same rows.
    QStringList registered;
    for (const FileAssociation::FileType& type : FormatTable::fileTypes())
        registered << type.extension + u'=' + type.mimeType;
    QCOMPARE(registered, (QStringList{".lit=application/x-ms-reader", ".mobi=application/x-mobipocket-ebook",
                                      ".azw=application/vnd.amazon.ebook", ".chm=application/vnd.ms-htmlhelp",
                                      ".cbz=application/vnd.comicbook+zip", ".epub=application/epub+zip"}));
}

void TestToolRunner::reportsStartAndEnd_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("started");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("quiet and quick") << "/bin/true" << QStringList() << true << 0;
    QTest::newRow("fails") << "/bin/false" << QStringList() << true << 1;
    // Its input is closed, so a program waiting for an answer ends at once.
    QTest::newRow("reads its input") << "/bin/cat" << QStringList() << true << 0;
    // With its input closed, read fails and the shell exits with 3; had an answer come, it would
    // exit with 0.
    QTest::newRow("prompt of the archiver")
        << "/bin/sh" << QStringList{"-c", "read answer || exit 3; exit 0"} << true << 3;
    // A program that cannot start must still report its end. The -1 is not compared, since the
    // exit code is checked only for programs that started.
    QTest::newRow("missing program") << "/nonexistent/7zz" << QStringList() << false << -1;
}

void TestToolRunner::reportsStartAndEnd()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, started);
    QFETCH(int, exitCode);
    ToolRunner runner;
    QSignalSpy finished(&runner, &ToolRunner::finished);
    runner.RunCommandHidden(program, arguments);
    // wait() counts only signals that arrive after it is called, so the runner has to report from
    // the event loop, even when the start fails at once.
    QVERIFY(finished.wait(10000));
    const auto result = finished.first().first().value<ToolRunner::Result>();
    QCOMPARE(result.started, started);
    QCOMPARE(result.cancelled, false);
    if (started)
        QCOMPARE(result.exitCode, exitCode);
    QVERIFY(!runner.isRunning());
}

void TestToolRunner::argumentsReachTheProgramUnchanged()
{
    // No shell sees the arguments: quotes, separators and substitutions arrive as written, and
    // the form with a folder runs there.
    const QStringList arguments{"a b", "it's", "x;touch pwned", "$(touch pwned)", "&", "Ünïcödé 漫画"};
    ToolRunner runner;
    QSignalSpy finished(&runner, &ToolRunner::finished);
    // The word "sh" after the script becomes $0, so the loop sees just the test arguments and
    // prints each on its own line. Both output files have relative names and therefore land in the
    // folder the runner was given.
    runner.RunLitCommandHidden(
        m_data->path(), "/bin/sh",
        QStringList{"-c", "pwd > where; for a; do printf '%s\\n' \"$a\"; done > seen", "sh"} + arguments);
    QVERIFY(finished.wait(10000));
    QFile seen(m_data->filePath("seen"));
    QVERIFY(seen.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(seen.readAll()), arguments.join(u'\n') + u'\n');
    QFile where(m_data->filePath("where"));
    QVERIFY(where.open(QIODevice::ReadOnly));
    // Canonical paths are compared because the temporary folder may be reached through a link that
    // pwd resolves or keeps.
    QCOMPARE(QFileInfo(QString::fromUtf8(where.readAll()).trimmed()).canonicalFilePath(),
             QFileInfo(m_data->path()).canonicalFilePath());
    QVERIFY(!QFileInfo::exists(m_data->filePath("pwned")));
    // A substitution run before the change of folder would have left its file in the test's own
    // working folder.
    QVERIFY(!QFileInfo::exists("pwned"));
}

void TestToolRunner::cancelEndsWhatTheToolStarted()
{
    // The converter starts clit; a cancelled conversion must not leave it writing on.
    const QString pidFile = m_data->filePath("child.pid");
    ToolRunner runner;
    QSignalSpy finished(&runner, &ToolRunner::finished);
    // The first word after the script is $0, here the pid file. The shell writes the id of the
    // background sleep there and waits, so tool and child are both alive when cancel() comes.
    runner.RunCommandHidden("/bin/sh", {"-c", "sleep 30 & echo $! > \"$0\"; wait", pidFile});
    // The redirection creates the file before echo fills it, so its existence alone is not enough.
    QTRY_VERIFY(QFileInfo(pidFile).size() > 0);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t child = pid_t(file.readAll().trimmed().toLong());
    QVERIFY(child > 0);
    // Signal 0 delivers nothing and only asks whether the process exists, which shows that it was
    // alive before the cancel.
    QCOMPARE(::kill(child, 0), 0);
    runner.cancel();
    // The end may be reported inside cancel() or later; a signal that has already come would not
    // end wait().
    QVERIFY(finished.count() == 1 || finished.wait(5000));
    // Gone, or a zombie waiting to be reaped: either way it runs no more.
    const auto running = [](pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // The state letter follows the command name in brackets, as in "(sleep) Z". A process that
        // is gone has no stat file, so open() fails and it counts as not running.
        return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
    };
    QTRY_VERIFY_WITH_TIMEOUT(!running(child), 3000);
}

void TestToolRunner::timeLimitEndsTheTool()
{
    ToolRunner runner;
    runner.setTimeLimit(300);
    QSignalSpy finished(&runner, &ToolRunner::finished);
    QElapsedTimer clock;
    clock.start();
    // The sleep alone would take 30 seconds, so an end within the ten-second wait has to come from
    // the limit.
    runner.RunCommandHidden("/bin/sh", {"-c", "sleep 30 & wait"});
    QVERIFY(finished.wait(10000));
    QVERIFY(clock.elapsed() < 10000);
    const auto result = finished.first().first().value<ToolRunner::Result>();
    QVERIFY(result.started);
    QVERIFY(result.timedOut);
    QVERIFY(!result.cancelled);

    // A run within the limit is not touched by it.
    runner.RunCommandHidden("/bin/true", {});
    QVERIFY(finished.wait(10000));
    QVERIFY(!finished.last().first().value<ToolRunner::Result>().timedOut);
    QCOMPARE(finished.last().first().value<ToolRunner::Result>().exitCode, 0);
}

void TestToolRunner::fileSizeLimitEndsTheTool()
{
    const QString big = m_data->filePath("big");
    ToolRunner runner;
    runner.setFileSizeLimit(100000);
    QSignalSpy finished(&runner, &ToolRunner::finished);
    // dd wants to write 100 blocks of 65536 bytes. The first fits under the limit, the second is
    // cut after 34464 bytes, and the file stays at exactly 100000.
    runner.RunLitCommandHidden(m_data->path(), "/bin/dd", {"if=/dev/zero", "of=big", "bs=65536", "count=100"});
    QVERIFY(finished.wait(10000));
    const auto result = finished.first().first().value<ToolRunner::Result>();
    QVERIFY(result.started);
    QVERIFY(result.exitCode != 0);
    QCOMPARE(QFileInfo(big).size(), 100000);
    // No core dump of the ended tool lies about.
    QCOMPARE(QDir(m_data->path()).entryList(QDir::Files), QStringList{"big"});
}

void TestToolRunner::uniqueWorkFoldersWithinOneTick()
{
    QSet<QString> made;
    // Twenty folders made in quick succession would share a name if it came from a coarse clock
    // alone. The set drops duplicates, so a size of 20 means that no name came twice.
    for (int i = 0; i < 20; ++i) {
        const QString folder = WorkFolders::MakeUniqueWorkFolder("tmpImageName");
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(QFileInfo(folder).dir().canonicalPath(), QDir(m_data->filePath("Mirvel")).canonicalPath());
        QVERIFY(QFileInfo(folder).fileName().startsWith("tmpImageName"));
        made.insert(folder);
    }
    QCOMPARE(made.size(), 20);
}

void TestToolRunner::purgeSparesFilesAndRemovesOldFolders()
{
    const QDir mirvel(m_data->filePath("Mirvel"));
    QVERIFY(QDir().mkpath(mirvel.filePath("tmpImageName123/ch1")));
    QVERIFY(QDir().mkpath(mirvel.filePath("tmpImageName456")));
    QFile page(mirvel.filePath("tmpImageName123/ch1/p1.jpg"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.close();
    QFile batch(mirvel.filePath("mirvel5230187.bat"));
    QVERIFY(batch.open(QIODevice::WriteOnly));
    batch.write("del x\n");
    batch.close();
    // A link in the converter folder to a folder elsewhere: the link is no folder of ours.
    QTemporaryDir elsewhere;
    QFile kept(elsewhere.filePath("keep.jpg"));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.close();
    QVERIFY(QFile::link(elsewhere.path(), mirvel.filePath("tmpImageNameLink")));
    // A page whose name Qt's strings cannot hold: the folder goes all the same.
    const QByteArray undecodable = QFile::encodeName(mirvel.filePath("tmpImageName123/ch1/")) + "p\xff\xfe.jpg";
    QFile bytesName;
    QVERIFY(bytesName.open(::fopen(undecodable.constData(), "w"), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
    bytesName.close();

    WorkFolders::PurgeConverterFolder();
    // QDir::System lists links even when their target is gone, so the link would still show up had
    // the purge deleted what it points to.
    QCOMPARE(mirvel.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name),
             (QStringList{"mirvel5230187.bat", "tmpImageNameLink"}));
    QVERIFY(QFileInfo::exists(elsewhere.filePath("keep.jpg")));
}

void TestToolRunner::purgeSparesTheFoldersOfARunningCopy()
{
    // This process stands for another copy still showing a comic from its folder.
    const QString live = WorkFolders::MakeUniqueWorkFolder("tmpImageName");
    // The lock lies beside the folder, not in it, and is named after it with .lock added.
    QVERIFY(QFileInfo::exists(live + ".lock"));
    // A crashed run's folder with the lock its dead program left: stale, so it goes.
    const QString crashed = m_data->filePath("Mirvel/tmpImageName7");
    QVERIFY(QDir().mkpath(crashed));
    {
        // The lock as a program that has ended would have left it: this process's lock, with a
        // process id no longer alive.
        QLockFile model(m_data->filePath("model.lock"));
        QVERIFY(model.tryLock(0));
        QFile file(m_data->filePath("model.lock"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray content = file.readAll();
        // Only the first line, the process id, is replaced; the other lines stay as QLockFile
        // wrote them. The copy is made while the model lock is held, because QLockFile removes its
        // file on release. The new id fits a signed 32-bit number but lies above the ids Linux
        // hands out.
        content.replace(0, content.indexOf('\n'), "2147483646");
        QFile stale(crashed + ".lock");
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(content);
    }
    QVERIFY(QFileInfo::exists(crashed + ".lock"));
    WorkFolders::PurgeConverterFolder();
    QVERIFY(QFileInfo(live).isDir());
    QVERIFY(!QFileInfo::exists(crashed));
    QVERIFY(!QFileInfo::exists(crashed + ".lock"));

    // Deleting the folder by name is allowed to the copy that holds the lock, and it takes the
    // lock file along.
    WorkFolders::DeleteWorkFolders({live});
    QVERIFY(!QFileInfo::exists(live));
    QVERIFY(!QFileInfo::exists(live + ".lock"));
}

void TestToolRunner::deletionNeverFollowsALink()
{
    QTemporaryDir outside;
    QFile precious(outside.filePath("precious.jpg"));
    QVERIFY(precious.open(QIODevice::WriteOnly));
    precious.close();
    const QString work = m_data->filePath("work");
    QVERIFY(QDir().mkpath(work + "/sub"));
    QVERIFY(QFile::link(outside.path(), work + "/sub/out"));
    QVERIFY(QFile::link(outside.filePath("precious.jpg"), work + "/page.jpg"));

    // A result of 1 means nothing was deleted: the function accepts only a real folder. The last
    // check of the test shows that this refusal spared the file.
    QCOMPARE(FolderTree::DeleteFolderTree(outside.filePath("precious.jpg")), 1);  // a file
    QCOMPARE(FolderTree::DeleteFolderTree(work + "/sub/out"), 1);                 // a link
    QCOMPARE(FolderTree::DeleteFolderTree(m_data->filePath("missing")), 1);
    // The links inside are removed as entries of the tree, and what they point to stays.
    QCOMPARE(FolderTree::DeleteFolderTree(work), 0);
    QVERIFY(!QFileInfo::exists(work));
    QVERIFY(QFileInfo::exists(outside.filePath("precious.jpg")));
}

QTEST_MAIN(TestToolRunner)
#include "tst_toolrunner.moc"

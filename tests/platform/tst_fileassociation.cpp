/*
 * Checks what FileAssociation leaves on disk when it registers a program for its file types: a
 * desktop entry, a MIME package, theme icons and the user's mimeapps.list. A Home gives a test its
 * own temporary data and config folders, and a FileAssociation built on those places writes into
 * them when RegisterFileTypes runs. Rebuilding the databases goes through a replaceable runner:
 * Tools records the calls, runAndWait starts the real programs, and an empty lambda does nothing.
 * Checks then read the files back as exact text, or use an old modification time to tell whether a
 * file was written again. The last tests hand the result to desktop-file-validate,
 * update-mime-database and gio, and skip themselves where those are not installed.
 */
#include <QtTest>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include "FileAssociation.h"
#include "TestBooks.h"

namespace {

// The program's five kinds of file as its format table hands them down, in the order of the
// rejection message's list.
const std::vector<FileAssociation::FileType> kTypes = {
    {QStringLiteral(".lit"), QStringLiteral("application/x-ms-reader")},
    {QStringLiteral(".mobi"), QStringLiteral("application/x-mobipocket-ebook")},
    {QStringLiteral(".azw"), QStringLiteral("application/vnd.amazon.ebook")},
    {QStringLiteral(".chm"), QStringLiteral("application/vnd.ms-htmlhelp")},
    {QStringLiteral(".cbz"), QStringLiteral("application/vnd.comicbook+zip")},
};

// These paths start with a slash because Home::path() appends them directly to the temporary
// folder's path.
const QString kDesktopEntry = QStringLiteral("/data/applications/pagora.desktop");
const QString kMimePackage = QStringLiteral("/data/mime/packages/pagora.xml");
const QString kMimeApps = QStringLiteral("/config/mimeapps.list");

// Where each icon of the program's resources ends up in the hicolor theme.
const QList<QPair<QString, QString>> kIcons = {
    {QStringLiteral("app-16.png"), QStringLiteral("/data/icons/hicolor/16x16/apps/pagora.png")},
    {QStringLiteral("app-32.png"), QStringLiteral("/data/icons/hicolor/32x32/apps/pagora.png")},
    {QStringLiteral("app-48.png"), QStringLiteral("/data/icons/hicolor/48x48/apps/pagora.png")},
    {QStringLiteral("app-64.png"), QStringLiteral("/data/icons/hicolor/64x64/apps/pagora.png")},
    {QStringLiteral("app-128.png"), QStringLiteral("/data/icons/hicolor/128x128/apps/pagora.png")},
    {QStringLiteral("app.svg"), QStringLiteral("/data/icons/hicolor/scalable/apps/pagora.svg")},
};

// The whole mimeapps.list after an ordinary user's first start. The lines follow the order of
// kTypes, and the comparisons are exact, so a change of order there has to be made here too.
const QString kAddedFive = QStringLiteral(
    "[Added Associations]\n"
    "application/x-ms-reader=pagora.desktop;\n"
    "application/x-mobipocket-ebook=pagora.desktop;\n"
    "application/vnd.amazon.ebook=pagora.desktop;\n"
    "application/vnd.ms-htmlhelp=pagora.desktop;\n"
    "application/vnd.comicbook+zip=pagora.desktop;\n");

// The group that is added only for an elevated registration. It lists the same five types in the
// same order as kAddedFive.
const QString kDefaultFive = QStringLiteral(
    "[Default Applications]\n"
    "application/x-ms-reader=pagora.desktop;\n"
    "application/x-mobipocket-ebook=pagora.desktop;\n"
    "application/vnd.amazon.ebook=pagora.desktop;\n"
    "application/vnd.ms-htmlhelp=pagora.desktop;\n"
    "application/vnd.comicbook+zip=pagora.desktop;\n");

// A time in whole seconds and in UTC, so that it comes back unchanged from the file system and
// compares equal in any local time zone.
const QDateTime kLongAgo(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);

// A file that cannot be opened and an empty file give the same result. A check that compares two
// files must therefore make sure first that the expected one is not empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the missing parent folders and replaces any earlier content. The result of mkpath is not
// looked at, because a folder that could not be made shows up as a failed open.
bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The line of the desktop entry that starts with `key=`.
QString entryLine(const QString& path, const QString& key)
{
    // The final newline of the file gives one empty item at the end, which can match no key.
    const QStringList lines = QString::fromUtf8(readFile(path)).split(u'\n');
    for (const QString& line : lines) {
        if (line.startsWith(key + u'='))
            return line;
    }
    // No such line gives an empty string, which differs from every expected line, so a missing key
    // fails the comparison.
    return {};
}

// Gives the file a modification time that no write during the test could produce. A later write
// replaces it with the current time, which isOld() then notices.
void makeOld(const QString& path)
{
    // ReadWrite keeps the content, where WriteOnly alone would truncate it. The content matters,
    // because the next registration compares it with what it would write.
    QFile file(path);
    if (file.open(QIODevice::ReadWrite))
        file.setFileTime(kLongAgo, QFileDevice::FileModificationTime);
}

// A missing file has no valid time and so counts as not old. Checking isOld() therefore also
// checks that the file is still there.
bool isOld(const QString& path)
{
    return QFileInfo(path).lastModified().toUTC() == kLongAgo;
}

// Folders of one test: data/ and config/ stand for the user's XDG folders.
class Home {
public:
    // On failure QVERIFY leaves with a plain return, which a constructor allows but the
    // value-returning helpers below do not.
    Home() { QVERIFY(m_root.isValid()); }
    // The relative part must bring its own leading slash. Without an argument the result is the
    // temporary folder itself.
    QString path(const QString& relative = QString()) const { return m_root.path() + relative; }
    // The executable is only a path to write into the Exec line. Tests that start nothing pass one
    // that need not exist, such as /opt/Pagora/pagora.
    FileAssociation::Places places(const QString& executable) const
    {
        return {path(QStringLiteral("/data")), path(QStringLiteral("/config")), executable,
                QStringLiteral(ICON_FOLDER)};
    }
    // The nine files that a registration writes: three single files and six icons. The desktop
    // entry must stay first, because movedProgramIsRegisteredAgain() uses mid(1) to mean
    // everything but that entry.
    QStringList allFiles() const
    {
        QStringList files = {path(kDesktopEntry), path(kMimePackage), path(kMimeApps)};
        for (const auto& icon : kIcons)
            files << path(icon.second);
        return files;
    }

private:
    // Deletes the whole tree when the Home goes out of scope, so no test or data row sees the
    // files of another.
    QTemporaryDir m_root;
};

// Stands in for the database tools: notes each call and leaves the cache the real tool leaves.
class Tools {
public:
    // The returned function keeps a pointer to this object, so the Tools must outlive every
    // FileAssociation that was given its runner.
    FileAssociation::ToolRunner runner()
    {
        return [this](const QString& program, const QStringList& arguments) {
            // The call is kept as one string, the program followed by its arguments with single
            // spaces, for example "update-mime-database" and then the mime folder.
            calls << program + u' ' + arguments.join(u' ');
            const QString cache = program == QLatin1String("update-mime-database") ? QStringLiteral("/mime.cache")
                                                                                   : QStringLiteral("/mimeinfo.cache");
            // The first argument is the database's folder, and the cache goes directly into it. A
            // registration looks for this file: where it is missing, the tool is called again even
            // though no source file changed.
            writeFile(arguments.value(0) + cache, "cache");
        };
    }
    // Hands over the calls noted so far and empties the list, so that the next check sees only
    // what a later registration did.
    QStringList takeCalls() { return std::exchange(calls, {}); }

    QStringList calls;
};

// Runs the real tool and waits for it, for the checks that read what it built.
void runAndWait(const QString& program, const QStringList& arguments)
{
    // A tool that is not installed is passed over without a failure. Tests that read the MIME
    // database look for update-mime-database themselves and skip when it is absent.
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return;
    QProcess process;
    process.start(path, arguments);
    // Waiting here means the database is complete when the runner returns, so a test can read it
    // right after RegisterFileTypes(). The limit is 30 seconds.
    process.waitForFinished(30000);
}

// Acts as one start of the program. Each call builds a new FileAssociation, so a second call can
// know about the first only through the files and caches in the Home.
void registerOnce(const Home& home, const QString& executable, bool elevated, Tools* tools = nullptr)
{
    FileAssociation association(home.places(executable), kTypes);
    association.setElevated(elevated);
    // Without Tools the runner does nothing: no real tool is started on the machine, and no cache
    // file appears in the Home.
    if (tools)
        association.setToolRunner(tools->runner());
    else
        association.setToolRunner([](const QString&, const QStringList&) {});
    association.RegisterFileTypes();
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data fills the table for the slot of the same name, which then runs once for each row.
class TestFileAssociation : public QObject {
    Q_OBJECT

private slots:
    void splitList_data();
    void splitList();
    void oneStartRegistersTheFiveTypes();
    void extensionListRules_data();
    void extensionListRules();
    void execPathIsQuotedWhenItMustBe_data();
    void execPathIsQuotedWhenItMustBe();
    void movedProgramIsRegisteredAgain();
    void mimeAppsKeepsOtherLines_data();
    void mimeAppsKeepsOtherLines();
    void failuresAreSilent_data();
    void failuresAreSilent();
    void databaseToolsAcceptTheFiles();
    void fileManagerOpensTheBookWithTheProgram_data();
    void fileManagerOpensTheBookWithTheProgram();
    void fileManagerShowsTheProgramsIcon_data();
    void fileManagerShowsTheProgramsIcon();
};

// A semicolon ends an item rather than separating two, so one at the very end adds no empty item.
// That is why an empty text gives no items while a single semicolon gives one empty item.
void TestFileAssociation::splitList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("the program's list") << ".lit;.mobi;.azw;.chm;.cbz"
                                        << QStringList{".lit", ".mobi", ".azw", ".chm", ".cbz"};
    QTest::newRow("one item") << ".mobi" << QStringList{".mobi"};
    QTest::newRow("empty text") << "" << QStringList();
    // Splitting neither drops empty items nor adds missing dots: ";mobi;;.cbz" gives an empty
    // item, "mobi", another empty item and ".cbz". Both are dealt with later, as the rows of
    // extensionListRules show.
    QTest::newRow("empty items kept") << ";mobi;;.cbz" << QStringList{"", "mobi", "", ".cbz"};
    QTest::newRow("semicolon at the end") << ".lit;" << QStringList{".lit"};
    QTest::newRow("only a semicolon") << ";" << QStringList{""};
}

void TestFileAssociation::splitList()
{
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    QCOMPARE(FileAssociation::SplitList(text), items);
}

// Checks a first start in an empty home against the full text of each file, so that order, spacing
// and the final newline are covered too.
void TestFileAssociation::oneStartRegistersTheFiveTypes()
{
    Home home;
    Tools tools;
    registerOnce(home, QStringLiteral("/opt/Pagora/pagora"), false, &tools);

    QCOMPARE(QString::fromUtf8(readFile(home.path(kDesktopEntry))),
             QStringLiteral("[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=Pagora\n"
                            "Comment=Read ebooks and comic archives\n"
                            "Exec=/opt/Pagora/pagora %f\n"
                            "Icon=pagora\n"
                            "Terminal=false\n"
                            "MimeType=application/x-ms-reader;application/x-mobipocket-ebook;application/"
                            "vnd.amazon.ebook;application/vnd.ms-htmlhelp;application/vnd.comicbook+zip;\n"
                            "Categories=Office;Viewer;\n"));
    // The types follow the order of kTypes. Each comment is made from the extension without its
    // dot, and each type names the program's icon, which is what a file manager shows for the
    // books.
    QCOMPARE(QString::fromUtf8(readFile(home.path(kMimePackage))),
             QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                            "  <mime-type type=\"application/x-ms-reader\">\n"
                            "    <comment>lit file</comment>\n"
                            "    <glob pattern=\"*.lit\"/>\n"
                            "    <icon name=\"pagora\"/>\n"
                            "  </mime-type>\n"
                            "  <mime-type type=\"application/x-mobipocket-ebook\">\n"
                            "    <comment>mobi file</comment>\n"
                            "    <glob pattern=\"*.mobi\"/>\n"
                            "    <icon name=\"pagora\"/>\n"
                            "  </mime-type>\n"
                            "  <mime-type type=\"application/vnd.amazon.ebook\">\n"
                            "    <comment>azw file</comment>\n"
                            "    <glob pattern=\"*.azw\"/>\n"
                            "    <icon name=\"pagora\"/>\n"
                            "  </mime-type>\n"
                            "  <mime-type type=\"application/vnd.ms-htmlhelp\">\n"
                            "    <comment>chm file</comment>\n"
                            "    <glob pattern=\"*.chm\"/>\n"
                            "    <icon name=\"pagora\"/>\n"
                            "  </mime-type>\n"
                            "  <mime-type type=\"application/vnd.comicbook+zip\">\n"
                            "    <comment>cbz file</comment>\n"
                            "    <glob pattern=\"*.cbz\"/>\n"
                            "    <icon name=\"pagora\"/>\n"
                            "  </mime-type>\n"
                            "</mime-info>\n"));
    // An ordinary user: offered for the five types, the default of none.
    QCOMPARE(QString::fromUtf8(readFile(home.path(kMimeApps))), kAddedFive);
    for (const auto& icon : kIcons) {
        // The source icon must have content before the two are compared. If both files were
        // missing, both reads would give empty arrays and the comparison would pass.
        const QByteArray expected = readFile(QStringLiteral(ICON_FOLDER "/") + icon.first);
        QVERIFY(!expected.isEmpty());
        QVERIFY2(readFile(home.path(icon.second)) == expected, qPrintable(icon.second));
    }
    // The desktop database comes first. Its tool gets the folder that holds the entry, but the
    // MIME tool gets the mime folder, one level above the packages folder that holds the XML file.
    QCOMPARE(tools.calls, QStringList({"update-desktop-database " + home.path("/data/applications"),
                                       "update-mime-database " + home.path("/data/mime")}));
}

// These rows cover how a list of extensions turns into registered types. The MimeType line and the
// globs must both follow from the same cleaned list.
void TestFileAssociation::extensionListRules_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("mimeTypes");
    QTest::addColumn<QStringList>("globs");

    // Empty items are dropped and a missing dot is added: ";mobi;;cbz;" leaves .mobi and .cbz, so
    // two types are registered.
    QTest::newRow("items without a dot, empty items")
        << ";mobi;;cbz;"
        << "MimeType=application/x-mobipocket-ebook;application/vnd.comicbook+zip;" << QStringList{"*.mobi", "*.cbz"};
    // An extension has to match kTypes in the same case. Of the three items here .epub is not in
    // the table and .MOBI differs in case, which leaves only chm, read as .chm.
    QTest::newRow("unknown and upper-case extensions are left out")
        << ".epub;.MOBI;chm"
        << "MimeType=application/vnd.ms-htmlhelp;" << QStringList{"*.chm"};
    // Duplicates are found after the dot is added, so ".lit" and "lit" count as the same
    // extension.
    QTest::newRow("an extension named twice is registered once")
        << ".lit;lit"
        << "MimeType=application/x-ms-reader;" << QStringList{"*.lit"};
}

void TestFileAssociation::extensionListRules()
{
    QFETCH(QString, list);
    QFETCH(QString, mimeTypes);
    QFETCH(QStringList, globs);

    Home home;
    FileAssociation association(home.places(QStringLiteral("/opt/Pagora/pagora")), kTypes);
    // The elevated flag is not set here, because the checks read only the desktop entry and the
    // MIME package and not mimeapps.list.
    association.setToolRunner([](const QString&, const QStringList&) {});
    association.RegisterFileTypes(list);

    QCOMPARE(entryLine(home.path(kDesktopEntry), QStringLiteral("MimeType")), mimeTypes);
    // Collects the patterns in the order of the file, so the comparison notices a wrong order or a
    // repeated type as well as a missing one.
    QStringList written;
    const QRegularExpression glob(QStringLiteral("<glob pattern=\"([^\"]*)\"/>"));
    for (auto match = glob.globalMatch(QString::fromUtf8(readFile(home.path(kMimePackage)))); match.hasNext();)
        written << match.next().captured(1);
    QCOMPARE(written, globs);
}

// Two layers of escaping meet in an Exec value. Inside a quoted argument a double quote, backtick,
// dollar or backslash gets a backslash before it, and then the rules for string values double
// every backslash. Quotes are added only when some character requires them, and %f stays outside
// them.
void TestFileAssociation::execPathIsQuotedWhenItMustBe_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("exec");  // "@" stands for the folder of the test's programs

    QTest::newRow("plain") << "Pagora"
                           << R"(Exec=@/Pagora/pagora %f)";
    // Letters beyond ASCII are written as they are and do not call for quotes.
    QTest::newRow("letters beyond ASCII") << "Bücher漫画"
                                          << R"(Exec=@/Bücher漫画/pagora %f)";
    QTest::newRow("spaces") << "My Books/Pagora 2"
                            << R"(Exec="@/My Books/Pagora 2/pagora" %f)";
    // A double quote first becomes a backslash and a quote, and then the backslash is doubled,
    // which gives two backslashes before each quote in the file.
    QTest::newRow("double quotes") << R"(say "hi")"
                                   << R"(Exec="@/say \\"hi\\"/pagora" %f)";
    QTest::newRow("dollar and backtick") << "$HOME `id`"
                                         << R"(Exec="@/\\$HOME \\`id\\`/pagora" %f)";
    // One backslash becomes two for the quoted argument and four for the string value.
    QTest::newRow("backslash") << R"(back\slash)"
                               << R"(Exec="@/back\\\\slash/pagora" %f)";
    // A single percent sign would start a field code such as %f, so a literal one is doubled. That
    // alone does not need quotes, as the next row shows by adding a space.
    QTest::newRow("percent alone") << "100%"
                                   << R"(Exec=@/100%%/pagora %f)";
    QTest::newRow("percent and a space") << "100% sure"
                                         << R"(Exec="@/100%% sure/pagora" %f)";
    // These characters need the quotes around the path but no backslash of their own, so the
    // folder's name appears unchanged between the quotes.
    QTest::newRow("characters a shell would read") << "it's (new) & <odd>; #1 ~|*?"
                                                   << R"(Exec="@/it's (new) & <odd>; #1 ~|*?/pagora" %f)";
}

void TestFileAssociation::execPathIsQuotedWhenItMustBe()
{
    QFETCH(QString, folder);
    QFETCH(QString, exec);

    Home home;
    // The expected line takes this path as it is, so the rows hold only while the temporary
    // folder's own path has no character that needs quoting or escaping.
    const QString programs = home.path(QStringLiteral("/programs"));
    registerOnce(home, programs + u'/' + folder + QStringLiteral("/pagora"), false);
    QCOMPARE(entryLine(home.path(kDesktopEntry), QStringLiteral("Exec")), exec.replace(u'@', programs));
}

// Follows one home through four starts: the first, one with nothing changed, one from another
// folder and one with a database cache missing. Each step relies on the files and times left by
// the step before it.
void TestFileAssociation::movedProgramIsRegisteredAgain()
{
    Home home;
    Tools tools;
    registerOnce(home, QStringLiteral("/opt/Pagora/pagora"), false, &tools);
    // Also empties the list, so that the calls of the first start are not counted in the next
    // check.
    QCOMPARE(tools.takeCalls().size(), 2);
    for (const QString& file : home.allFiles())
        makeOld(file);

    // Started again from the same place: nothing is written, no database is rebuilt.
    registerOnce(home, QStringLiteral("/opt/Pagora/pagora"), false, &tools);
    for (const QString& file : home.allFiles())
        QVERIFY2(isOld(file), qPrintable(file));
    QCOMPARE(tools.takeCalls(), QStringList());

    // Moved: only the desktop entry changes, and with it only the desktop database.
    registerOnce(home, QStringLiteral("/home/reader/Pagora Moved/pagora"), false, &tools);
    QCOMPARE(entryLine(home.path(kDesktopEntry), QStringLiteral("Exec")),
             QStringLiteral("Exec=\"/home/reader/Pagora Moved/pagora\" %f"));
    // The entry has to carry a new time here. The other eight files must still carry the old one,
    // which shows that a changed path does not cause everything to be written again.
    QVERIFY(!isOld(home.path(kDesktopEntry)));
    for (const QString& file : home.allFiles().mid(1))
        QVERIFY2(isOld(file), qPrintable(file));
    QCOMPARE(tools.takeCalls(), QStringList{"update-desktop-database " + home.path("/data/applications")});

    // A database whose cache is missing (its tool was not installed then) is built on the next start.
    QVERIFY(QFile::remove(home.path(QStringLiteral("/data/mime/mime.cache"))));
    // The move has just rewritten the desktop entry, so it is made old again. The other files
    // still have their old time from the first step.
    makeOld(home.path(kDesktopEntry));
    registerOnce(home, QStringLiteral("/home/reader/Pagora Moved/pagora"), false, &tools);
    for (const QString& file : home.allFiles())
        QVERIFY2(isOld(file), qPrintable(file));
    // Only the database whose cache was removed is rebuilt, although no file was written. The
    // desktop database still has its cache and is left alone.
    QCOMPARE(tools.takeCalls(), QStringList{"update-mime-database " + home.path("/data/mime")});
}

// Rows of a list before and after one registration. An ordinary user gets the program added at the
// end of a type's line in Added Associations; an elevated one also gets it put first in Default
// Applications. Everything else must come back exactly as it was.
void TestFileAssociation::mimeAppsKeepsOtherLines_data()
{
    QTest::addColumn<QString>("before");  // null: no list yet
    QTest::addColumn<bool>("elevated");
    QTest::addColumn<QString>("after");

    QTest::newRow("no list yet, ordinary user") << QString() << false << kAddedFive;
    // Where neither group exists, Added Associations is written first, then an empty line, then
    // Default Applications. Where groups already exist their order stays, as later rows show.
    QTest::newRow("no list yet, administrator") << QString() << true << kAddedFive + u'\n' + kDefaultFive;

    // Holds one default (cbz) and one added association (mobi) of other programs for the program's
    // own types, together with a comment, foreign types and a third group, all of which must
    // survive.
    const QString others = QStringLiteral(
        "# kept by hand\n"
        "[Default Applications]\n"
        "text/plain=org.gnome.TextEditor.desktop\n"
        "application/vnd.comicbook+zip=org.gnome.Evince.desktop\n"
        "\n"
        "[Added Associations]\n"
        "image/png=org.gnome.eog.desktop;gimp.desktop;\n"
        "application/x-mobipocket-ebook=calibre-ebook-viewer.desktop;\n"
        "\n"
        "[Removed Associations]\n"
        "text/html=firefox-esr.desktop;\n");
    // The cbz default stays with the other program. The mobi line exists and gets the program
    // after the present one; the four types without a line are added below the group's last line
    // and before the empty line that ends it.
    QTest::newRow("other programs' lines, ordinary user")
        << others << false
        << QStringLiteral(
               "# kept by hand\n"
               "[Default Applications]\n"
               "text/plain=org.gnome.TextEditor.desktop\n"
               "application/vnd.comicbook+zip=org.gnome.Evince.desktop\n"
               "\n"
               "[Added Associations]\n"
               "image/png=org.gnome.eog.desktop;gimp.desktop;\n"
               "application/x-mobipocket-ebook=calibre-ebook-viewer.desktop;pagora.desktop;\n"
               "application/x-ms-reader=pagora.desktop;\n"
               "application/vnd.amazon.ebook=pagora.desktop;\n"
               "application/vnd.ms-htmlhelp=pagora.desktop;\n"
               "application/vnd.comicbook+zip=pagora.desktop;\n"
               "\n"
               "[Removed Associations]\n"
               "text/html=firefox-esr.desktop;\n");
    // In the default group the program goes before the present entry, and the line gains a closing
    // semicolon: "org.gnome.Evince.desktop" becomes "pagora.desktop;org.gnome.Evince.desktop;".
    // The line keeps its place, and the other four types follow in the order of kTypes. The added
    // group comes out as it does for an ordinary user.
    QTest::newRow("other programs' lines, administrator")
        << others << true
        << QStringLiteral(
               "# kept by hand\n"
               "[Default Applications]\n"
               "text/plain=org.gnome.TextEditor.desktop\n"
               "application/vnd.comicbook+zip=pagora.desktop;org.gnome.Evince.desktop;\n"
               "application/x-ms-reader=pagora.desktop;\n"
               "application/x-mobipocket-ebook=pagora.desktop;\n"
               "application/vnd.amazon.ebook=pagora.desktop;\n"
               "application/vnd.ms-htmlhelp=pagora.desktop;\n"
               "\n"
               "[Added Associations]\n"
               "image/png=org.gnome.eog.desktop;gimp.desktop;\n"
               "application/x-mobipocket-ebook=calibre-ebook-viewer.desktop;pagora.desktop;\n"
               "application/x-ms-reader=pagora.desktop;\n"
               "application/vnd.amazon.ebook=pagora.desktop;\n"
               "application/vnd.ms-htmlhelp=pagora.desktop;\n"
               "application/vnd.comicbook+zip=pagora.desktop;\n"
               "\n"
               "[Removed Associations]\n"
               "text/html=firefox-esr.desktop;\n");

    // Before and after are equal here and in the next row, so the test also demands that the file
    // is not written at all.
    QTest::newRow("already registered, ordinary user") << kAddedFive << false << kAddedFive;
    QTest::newRow("already registered, administrator")
        << kDefaultFive + u'\n' + kAddedFive << true << kDefaultFive + u'\n' + kAddedFive;
    // For a default it is not enough to be named somewhere in the line. The program moves from
    // second to first place and is not listed twice: "other.desktop;pagora.desktop" becomes
    // "pagora.desktop;other.desktop;".
    QTest::newRow("the default list already names the program, after another")
        << QStringLiteral("[Default Applications]\napplication/x-ms-reader=other.desktop;pagora.desktop\n") + u'\n' +
               kAddedFive
        << true
        << QStringLiteral(
               "[Default Applications]\n"
               "application/x-ms-reader=pagora.desktop;other.desktop;\n"
               "application/x-mobipocket-ebook=pagora.desktop;\n"
               "application/vnd.amazon.ebook=pagora.desktop;\n"
               "application/vnd.ms-htmlhelp=pagora.desktop;\n"
               "application/vnd.comicbook+zip=pagora.desktop;\n") +
               u'\n' + kAddedFive;
    // The last line must get its newline before new lines follow, or the first new type would be
    // joined to the image/png line.
    QTest::newRow("no newline at the end")
        << QStringLiteral("[Added Associations]\nimage/png=org.gnome.eog.desktop;") << false
        << QStringLiteral(
               "[Added Associations]\n"
               "image/png=org.gnome.eog.desktop;\n"
               "application/x-ms-reader=pagora.desktop;\n"
               "application/x-mobipocket-ebook=pagora.desktop;\n"
               "application/vnd.amazon.ebook=pagora.desktop;\n"
               "application/vnd.ms-htmlhelp=pagora.desktop;\n"
               "application/vnd.comicbook+zip=pagora.desktop;\n");
    // The commented line is kept and the type still gets a line of its own. The mid() call cuts
    // the group header from kAddedFive and leaves its five lines.
    QTest::newRow("a commented-out line is not the type's line")
        << QStringLiteral("[Added Associations]\n#application/x-ms-reader=old.desktop;\n") << false
        << QStringLiteral("[Added Associations]\n#application/x-ms-reader=old.desktop;\n") +
               kAddedFive.mid(kAddedFive.indexOf(u'\n') + 1);
}

void TestFileAssociation::mimeAppsKeepsOtherLines()
{
    QFETCH(QString, before);
    QFETCH(bool, elevated);
    QFETCH(QString, after);

    Home home;
    const QString list = home.path(kMimeApps);
    // Only a null text means that there is no file. The data rows write QString() for this.
    if (!before.isNull()) {
        QVERIFY(writeFile(list, before.toUtf8()));
        // The list was created a moment ago, so without an old time a second write could not be
        // told from the first.
        makeOld(list);
    }
    registerOnce(home, QStringLiteral("/opt/Pagora/pagora"), elevated);
    QCOMPARE(QString::fromUtf8(readFile(list)), after);
    // A list that already says it all is not written again.
    QCOMPARE(isOld(list), before == after);
}

// Each row breaks the data side, the config side or both. The two expected results are separate
// columns because a failure on one side must not stop the other from being written.
void TestFileAssociation::failuresAreSilent_data()
{
    QTest::addColumn<QString>("dataHome");  // "@" stands for the test's folder
    QTest::addColumn<QString>("configHome");
    QTest::addColumn<QString>("inTheWay");  // a plain file made at this place first
    QTest::addColumn<QString>("folderInTheWay");
    QTest::addColumn<bool>("readOnly");  // the test's folders made read-only
    QTest::addColumn<bool>("desktopEntryWritten");
    QTest::addColumn<bool>("mimeAppsWritten");

    // /proc takes no new files, not even from the administrator.
    QTest::newRow("data folder that cannot be made") << "/proc/self/pagora-data"
                                                     << "@/config"
                                                     << ""
                                                     << "" << false << false << true;
    QTest::newRow("config folder that cannot be made") << "@/data"
                                                       << "/proc/self/pagora-config"
                                                       << ""
                                                       << "" << false << true << false;
    // With a plain file at the data folder's path, no subfolder can be made below it. The config
    // folder is not affected, so mimeapps.list is still expected.
    QTest::newRow("a file where the data folder should be") << "@/data"
                                                            << "@/config"
                                                            << "@/data"
                                                            << "" << false << false << true;
    // The folder takes the list's own name, so the list cannot be written as a file, while the
    // desktop entry and icons are written as usual.
    QTest::newRow("a folder where mimeapps.list should be") << "@/data"
                                                            << "@/config"
                                                            << ""
                                                            << "@/config/mimeapps.list" << false << true << false;
    QTest::newRow("read-only folders") << "@/data"
                                       << "@/config"
                                       << ""
                                       << "" << true << false << false;
}

void TestFileAssociation::failuresAreSilent()
{
    QFETCH(QString, dataHome);
    QFETCH(QString, configHome);
    QFETCH(QString, inTheWay);
    QFETCH(QString, folderInTheWay);
    QFETCH(bool, readOnly);
    QFETCH(bool, desktopEntryWritten);
    QFETCH(bool, mimeAppsWritten);

    // File permissions do not hold back a process running as root, so this row could not fail in
    // the way it expects.
    if (readOnly && ::geteuid() == 0)
        QSKIP("The administrator writes into read-only folders; the /proc rows stand in for them.");

    Home home;
    // Takes the path by value because replace() changes the string in place. Paths under /proc
    // contain no "@" and pass through unchanged.
    const auto place = [&](QString path) { return path.replace(u'@', home.path()); };
    if (!inTheWay.isEmpty())
        QVERIFY(writeFile(place(inTheWay), "not a folder"));
    if (!folderInTheWay.isEmpty())
        QVERIFY(QDir().mkpath(place(folderInTheWay)));
    // Reading and entering the folders stay allowed and only writing is taken away, so what fails
    // is the making of new files and subfolders.
    const QFileDevice::Permissions readOnlyFolder =
        QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup;
    if (readOnly) {
        // The folders must exist before their permissions can be changed, and both must be made
        // while the tree is still writable.
        QVERIFY(QDir().mkpath(place(dataHome)) && QDir().mkpath(place(configHome)));
        QVERIFY(QFile::setPermissions(place(dataHome), readOnlyFolder));
        QVERIFY(QFile::setPermissions(place(configHome), readOnlyFolder));
    }

    // From here on any Qt warning fails the test, which is how silence is checked. It is set after
    // the preparation so that it covers the registration.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    Tools tools;
    FileAssociation association(
        {place(dataHome), place(configHome), QStringLiteral("/opt/Pagora/pagora"), QStringLiteral(ICON_FOLDER)}, kTypes);
    // Elevated is only a flag for FileAssociation; it gives the test process no extra rights. With
    // it, both groups of mimeapps.list are to be written.
    association.setElevated(true);
    association.setToolRunner(tools.runner());
    association.RegisterFileTypes();

    // Writing is allowed again before the checks, because a failed check returns at once and the
    // temporary tree is removed on the way out.
    if (readOnly) {
        QFile::setPermissions(place(dataHome), readOnlyFolder | QFileDevice::WriteOwner);
        QFile::setPermissions(place(configHome), readOnlyFolder | QFileDevice::WriteOwner);
    }
    // What could be written was, whatever failed before it.
    QCOMPARE(QFileInfo(place(dataHome) + QStringLiteral("/applications/pagora.desktop")).isFile(), desktopEntryWritten);
    // The icons share the data folder with the desktop entry, so the same column decides both.
    QCOMPARE(QFileInfo(place(dataHome) + QStringLiteral("/icons/hicolor/scalable/apps/pagora.svg")).isFile(),
             desktopEntryWritten);
    // isFile() is false for a folder, so the row with a folder named mimeapps.list correctly
    // counts as not written.
    QCOMPARE(QFileInfo(place(configHome) + QStringLiteral("/mimeapps.list")).isFile(), mimeAppsWritten);
    // A database whose files could not be written is not rebuilt.
    QCOMPARE(tools.calls.size(), desktopEntryWritten ? 2 : 0);
}

// Compares nothing with a stored file text. It asks the real tools whether they can read the
// desktop entry and the MIME package.
void TestFileAssociation::databaseToolsAcceptTheFiles()
{
    const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validate.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty())
        QSKIP("desktop-file-utils or shared-mime-info is not installed");

    Home home;
    FileAssociation association(home.places(QStringLiteral("/opt/Pagora/pagora")), kTypes);
    association.setElevated(false);
    association.setToolRunner(runAndWait);
    association.RegisterFileTypes();

    QProcess check;
    // Both output channels are read together, so that a warning or hint counts as a failure even
    // when the tool's exit code is 0.
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(validate, {home.path(kDesktopEntry)});
    QVERIFY(check.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(check.readAll()), QString());
    QCOMPARE(check.exitCode(), 0);

    // The database built from the package knows the five globs.
    QStringList globs = QString::fromUtf8(readFile(home.path(QStringLiteral("/data/mime/globs2")))).split(u'\n');
    // What remains are lines of the form weight:type:pattern. Comment lines and the empty item
    // after the last newline are dropped.
    globs.removeIf([](const QString& line) { return line.isEmpty() || line.startsWith(u'#'); });
    // Sorting makes the check independent of the order in which the tool writes the types. The
    // expected list below is therefore alphabetical and not in the order of kTypes.
    globs.sort();
    // The weight 50 is the default of the shared MIME database, used because the package states
    // none.
    QCOMPARE(globs, QStringList({"50:application/vnd.amazon.ebook:*.azw", "50:application/vnd.comicbook+zip:*.cbz",
                                 "50:application/vnd.ms-htmlhelp:*.chm", "50:application/x-mobipocket-ebook:*.mobi",
                                 "50:application/x-ms-reader:*.lit"}));
}

// One sample for each registered type, given relative to the folder of test books. The icon test
// uses the same rows.
void TestFileAssociation::fileManagerOpensTheBookWithTheProgram_data()
{
    QTest::addColumn<QString>("book");

    QTest::newRow("lit") << "lit/small-weather.lit";
    QTest::newRow("mobi") << "mobi/small-weather-calibre.mobi";
    QTest::newRow("azw") << "azw/lantern-ledger-mobi6.azw";
    QTest::newRow("chm") << "chm/kestrel-handbook-utf8.chm";
    QTest::newRow("cbz") << "cbz/portrait-24.cbz";
}

// What a file manager does on a double click, through GLib's launcher: the program named in the
// desktop entry, here one that writes down its arguments, starts with the book as its only one.
void TestFileAssociation::fileManagerOpensTheBookWithTheProgram()
{
    QFETCH(QString, book);

    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty())
        QSKIP("gio or shared-mime-info is not installed");

    Home home;
    // The characters that the Exec value has to escape, in the program's folder. Not "%": GLib
    // looks for the program before it reads "%%" as "%", and so never finds such a program.
    const QString program = home.path(QStringLiteral("/Pa gora \"x\" $y `z` a\\b/pagora"));
    // The script prints each argument on its own line. It writes to a second name and renames the
    // file when it is complete, so the waiting test never reads half of it.
    QVERIFY(writeFile(program,
                      "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$ARGUMENTS.part\" && "
                      "mv \"$ARGUMENTS.part\" \"$ARGUMENTS\"\n"));
    // writeFile() leaves the script without the right to be executed, and GLib would not start it.
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));
    FileAssociation association(home.places(program), kTypes);
    // Elevated registration puts the program in Default Applications, so that opening a book leads
    // to it even if another installed program handles the same type.
    association.setElevated(true);
    association.setToolRunner(runAndWait);
    association.RegisterFileTypes();

    // The space in the folder's name shows whether the path arrives whole. If it were split, the
    // script would write two lines instead of one.
    const QString copy = home.path(QStringLiteral("/my books/") + QFileInfo(book).fileName());
    QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
    QVERIFY(QFile::copy(TestBooks::fixture(book), copy));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removes the settings of the session running the test, such as the desktop's name, which
    // makes GLib read additional lists for that desktop. The choice of program should come from
    // the temporary home.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                             "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home.path(QStringLiteral("/home")));
    // The data and config folders must be the same two that Home::places() gave to the
    // registration, or GLib would not find the files just written.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path(QStringLiteral("/data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path(QStringLiteral("/config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.path(QStringLiteral("/cache")));
    // Keeps GIO on its built-in local file access instead of a file system service of the session.
    environment.insert(QStringLiteral("GIO_USE_VFS"), QStringLiteral("local"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    const QString arguments = home.path(QStringLiteral("/arguments"));
    // The script finds its output path in this variable, which it inherits through gio. The script
    // itself therefore needs no path written into it.
    environment.insert(QStringLiteral("ARGUMENTS"), arguments);

    QProcess open;
    open.setProcessEnvironment(environment);
    open.setProcessChannelMode(QProcess::MergedChannels);
    open.start(gio, {QStringLiteral("open"), copy});
    QVERIFY(open.waitForFinished(30000));
    QVERIFY2(open.exitCode() == 0, open.readAll().constData());
    // gio may end before the program it started has written anything, so the check repeats for up
    // to ten seconds. One line holding exactly the copy's path means that the book was the only
    // argument.
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(readFile(arguments)), copy + u'\n', 10000);
}

void TestFileAssociation::fileManagerShowsTheProgramsIcon_data()
{
    // Uses the other test's table, so a sample added there is checked for its icon as well.
    fileManagerOpensTheBookWithTheProgram_data();
}

// The icon a file manager shows for a book, as GLib finds it for the book's type: the program's
// own, first of the names it tries.
void TestFileAssociation::fileManagerShowsTheProgramsIcon()
{
    QFETCH(QString, book);

    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty())
        QSKIP("gio or shared-mime-info is not installed");

    Home home;
    FileAssociation association(home.places(QStringLiteral("/opt/Pagora/pagora")), kTypes);
    // An ordinary registration is enough here: the icon is tied to the file's type in the MIME
    // package and does not depend on the default program.
    association.setElevated(false);
    association.setToolRunner(runAndWait);
    association.RegisterFileTypes();
    const QString copy = home.path(QStringLiteral("/books/") + QFileInfo(book).fileName());
    QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
    QVERIFY(QFile::copy(TestBooks::fixture(book), copy));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home.path(QStringLiteral("/home")));
    // GLib finds the type and its icon name through the MIME database under this folder, which
    // runAndWait has already built at this point.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path(QStringLiteral("/data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path(QStringLiteral("/config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.path(QStringLiteral("/cache")));
    environment.insert(QStringLiteral("GIO_USE_VFS"), QStringLiteral("local"));
    // The output is parsed below, so it must not depend on the language of the machine.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    QProcess info;
    info.setProcessEnvironment(environment);
    info.start(gio, {QStringLiteral("info"), QStringLiteral("--attributes=standard::icon"), copy});
    QVERIFY(info.waitForFinished(30000));
    QCOMPARE(info.exitCode(), 0);
    // Only standard output is read, so that a message on the error channel cannot get mixed into
    // the line being parsed.
    const QString output = QString::fromUtf8(info.readAllStandardOutput());
    const QRegularExpressionMatch icons = QRegularExpression(QStringLiteral("standard::icon: ([^\\n]*)")).match(output);
    QVERIFY2(icons.hasMatch(), qPrintable(output));
    // The icon names come as one list separated by a comma and a space, in the order in which they
    // are tried. Later names are fallbacks and are not checked.
    QCOMPARE(icons.captured(1).split(QStringLiteral(", ")).value(0), QStringLiteral("pagora"));
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestFileAssociation)
#include "tst_fileassociation.moc"

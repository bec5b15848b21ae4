/*
 * Builds folder trees that are hard to delete, hands each to FolderTree::DeleteFolderTree and
 * checks on disk what is left. The trees have different names in one temporary directory, so no
 * test depends on another. Where names or depth rule out ordinary paths, they are built with calls
 * relative to an open descriptor. The last test also swaps the Qt message handler to read the
 * warnings logged during the deletion.
 */
#include <QtTest>

#include <QTemporaryDir>

#include "FolderTree.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name is resolved from the open descriptor `folder`, so files can be made deeper than a full
// path reaches. False also when the write falls short.
bool makeFile(int folder, const QByteArray& name, const QByteArray& content = "x")
{
    const int fd = ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    return written;
}

// Sets or clears the immutable flag of `path`; false where the system does not let us.
bool setImmutable(const QByteArray& path, bool on)
{
    // Read-only on purpose: an immutable file cannot be opened for writing, so clearing the flag
    // would fail.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // The set call replaces all flags, so those just read are kept and one bit changes.
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

QStringList g_warnings;

// Other messages that arrive while this handler is installed are dropped, not passed on.
void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && QByteArrayView(context.category) == "pagora.platform")
        g_warnings << message;
}

}  // namespace

// Deleting a work folder: names in any bytes, any depth, folders closed to their owner, and a
// failure that is told rather than swallowed.
class TestFolderTree : public QObject {
    Q_OBJECT
private slots:
    void namesThatAreNotUtf8Go();
    void deepNestingGoes();
    void closedFoldersGo();
    void whatCannotGoIsLogged();

private:
    QTemporaryDir m_dir;
};

void TestFolderTree::namesThatAreNotUtf8Go()
{
    const QByteArray root = QFile::encodeName(m_dir.filePath("names"));
    QVERIFY(::mkdir(root.constData(), 0755) == 0);
    const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    // A lone \xe9 starts a UTF-8 sequence that never ends; below, \xc0\xaf is an overlong slash
    // and \xed\xa0\x80 an encoded surrogate, both invalid too.
    QVERIFY(::mkdirat(fd, "sub\xe9", 0755) == 0);
    QVERIFY(makeFile(fd, "bad\xff\xfe.jpg"));
    QVERIFY(makeFile(fd, "sub\xe9/over\xc0\xaf.jpg"));
    QVERIFY(makeFile(fd, "sub\xe9/surr\xed\xa0\x80.jpg"));
    ::close(fd);
    QCOMPARE(FolderTree::DeleteFolderTree(QFile::decodeName(root)), 0);
    struct stat status;
    QVERIFY(::lstat(root.constData(), &status) != 0);
}

void TestFolderTree::deepNestingGoes()
{
    // Deeper than any path the system resolves, and than the descriptors one process may hold.
    const QByteArray root = QFile::encodeName(m_dir.filePath("deep"));
    QVERIFY(::mkdir(root.constData(), 0755) == 0);
    int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY);
    // 1500 levels of "/dd" make 4500 bytes, past the 4096-byte path limit of Linux. Each parent is
    // closed once its child is open, so the loop itself needs few descriptors.
    for (int level = 0; level < 1500 && fd >= 0; ++level) {
        QVERIFY(::mkdirat(fd, "dd", 0755) == 0);
        if (level % 300 == 0)
            QVERIFY(makeFile(fd, "page.jpg"));
        const int next = ::openat(fd, "dd", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    QVERIFY(fd >= 0);
    QVERIFY(makeFile(fd, "bottom.jpg"));
    ::close(fd);
    QCOMPARE(FolderTree::DeleteFolderTree(QFile::decodeName(root)), 0);
    QVERIFY(!QFileInfo::exists(QFile::decodeName(root)));
}

void TestFolderTree::closedFoldersGo()
{
    const QString root = m_dir.filePath("closed");
    QVERIFY(QDir().mkpath(root + "/locked/inner"));
    QFile page(root + "/locked/inner/page.jpg");
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.close();
    // Mode 0 bars listing and entering `inner`; 0500 lets `locked` be entered but nothing in it
    // removed.
    QVERIFY(::chmod(QFile::encodeName(root + "/locked/inner").constData(), 0) == 0);
    QVERIFY(::chmod(QFile::encodeName(root + "/locked").constData(), 0500) == 0);
    QCOMPARE(FolderTree::DeleteFolderTree(root), 0);
    QVERIFY(!QFileInfo::exists(root));
}

void TestFolderTree::whatCannotGoIsLogged()
{
    const QString root = m_dir.filePath("stuck");
    QVERIFY(QDir().mkpath(root + "/sub"));
    QFile page(root + "/sub/held.jpg");
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.close();
    const QByteArray held = QFile::encodeName(root + "/sub/held.jpg");
    if (!setImmutable(held, true))
        QSKIP("this system lets no file be made undeletable here");
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    const int result = FolderTree::DeleteFolderTree(root);
    // Handler and flag are put back before the first check, because a failing check returns at
    // once and would leave the file undeletable.
    qInstallMessageHandler(previous);
    setImmutable(held, false);
    QCOMPARE(result, 0);
    QVERIFY(QFileInfo::exists(root + "/sub/held.jpg"));
    // The file and each folder that could not go for it are named.
    QVERIFY2(g_warnings.filter("held.jpg").size() == 1, qPrintable(g_warnings.join(u'\n')));
    // The colon and space pin the end of the path, so "stuck: " does not match the warning for
    // stuck/sub.
    QVERIFY2(g_warnings.filter(QRegularExpression("stuck/sub: ")).size() == 1, qPrintable(g_warnings.join(u'\n')));
    QVERIFY2(g_warnings.filter(QRegularExpression("stuck: ")).size() == 1, qPrintable(g_warnings.join(u'\n')));
    QCOMPARE(FolderTree::DeleteFolderTree(root), 0);
    QVERIFY(!QFileInfo::exists(root));
}

QTEST_GUILESS_MAIN(TestFolderTree)
#include "tst_foldertree.moc"

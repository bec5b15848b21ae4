// libFuzzer target: the page list of an unpacked comic archive. The input bytes describe a small
// folder tree, which is built in a private folder: folders nested at any depth, files named with
// any bytes (invalid UTF-8 included) and ".jpg", ".jpeg" or other suffixes in any case, links to
// files and folders inside the tree and outside it. ComicPageScan lists it, and what must hold is
// checked; then the tree is deleted as work folders are.
//
// A finding is a crash, a sanitizer report, or a broken rule: every page a regular file inside
// the folder, reached through no link, named as a page, no page twice, none deeper than the
// bound, a folder's sub-folders before its own pages and each folder's pages in natural order,
// every page file within the bound listed, and nothing left once the folder is deleted.

#include "FuzzSupport.h"
#include "ComicPageScan.h"
#include "FolderTree.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxEntries = 48;
// A little past the scan's bound, and no further: each level costs every path below it.
constexpr int kMaxTreeDepth = 72;

QString scratch;
QString outside;

using FuzzSupport::check;

// Reads the input as a list of steps.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }
    // 1 to 8 bytes of any value but '/' and NUL, never "." or "..".
    QByteArray name()
    {
        const int length = 1 + next() % 8;
        QByteArray bytes;
        for (int k = 0; k < length; ++k) {
            const char c = char(next());
            bytes += (c == '/' || c == '\0') ? 'x' : c;
        }
        if (bytes == "." || bytes == "..")
            bytes += 'x';
        return bytes;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

bool isPageName(const QByteArray& name)
{
    const QByteArray lower = name.toLower();
    return lower.endsWith(".jpg") || lower.endsWith(".jpeg");
}

void makeFile(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

// Builds the tree the input describes below `root` (bytes).
void build(Input& input, const QByteArray& root)
{
    std::vector<QByteArray> folders{root};  // the folder being filled, and those above it
    std::vector<int> depths{0};
    std::vector<QByteArray> made;  // everything made so far, for links inside
    static const char* const suffixes[] = {".jpg", ".JPG", ".jpeg", ".JpEg", ".png", "", ".jpg.txt", ".jpeg "};
    for (int entries = 0; entries < kMaxEntries && !input.atEnd(); ++entries) {
        const QByteArray here = folders.back();
        switch (input.next() % 8) {
            case 0: {  // a folder, entered
                const QByteArray path = here + '/' + input.name();
                if (depths.back() < kMaxTreeDepth && ::mkdir(path.constData(), 0755) == 0) {
                    folders.push_back(path);
                    depths.push_back(depths.back() + 1);
                    made.push_back(path);
                }
                break;
            }
            case 1:  // back up
                if (folders.size() > 1) {
                    folders.pop_back();
                    depths.pop_back();
                }
                break;
            case 2:
            case 3:
            case 4: {  // a file
                const QByteArray path = here + '/' + input.name() + suffixes[input.next() % 8];
                makeFile(path);
                made.push_back(path);
                break;
            }
            case 5: {  // a link to something made already, or to the folder itself
                const QByteArray target = made.empty() ? root : made[input.next() % made.size()];
                const QByteArray path = here + '/' + input.name() + suffixes[input.next() % 4];
                ::symlink(target.constData(), path.constData());
                break;
            }
            case 6: {  // a link out of the tree
                const char* targets[] = {"/a.jpg", "/deep", "", "/../.."};
                const QByteArray path = here + '/' + input.name() + suffixes[input.next() % 4];
                ::symlink((QFile::encodeName(outside) + targets[input.next() % 4]).constData(), path.constData());
                break;
            }
            default: {  // a chain of folders, deep enough to reach the bound
                const int levels = std::min(1 + input.next() % 80, kMaxTreeDepth - depths.back());
                QByteArray path = here;
                int depth = depths.back();
                for (int k = 0; k < levels && ::mkdir((path + "/d").constData(), 0755) == 0; ++k, ++depth)
                    path += "/d";
                makeFile(path + "/p.jpg");
                folders.push_back(path);
                depths.push_back(depth);
                made.push_back(path);
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::quietLogUnlessAsked();
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    Q_UNUSED(argc);
    static QCoreApplication app(qtArgc, qtArgv);
    // In memory where the system offers it: a disk that discards freed blocks makes every
    // deletion wait for it, and each input makes and deletes a few dozen entries.
    const QString base =
        QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    scratch = FuzzSupport::workFolder(base, "pagora-fuzz-pages-XXXXXX");
    // Outside the tree: what links that lead out point at.
    outside = scratch + QStringLiteral("/outside");
    QDir().mkpath(outside + QStringLiteral("/deep"));
    makeFile(QFile::encodeName(outside + QStringLiteral("/a.jpg")));
    makeFile(QFile::encodeName(outside + QStringLiteral("/deep/b.jpg")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString root = scratch + QStringLiteral("/root");
    const QByteArray rootBytes = QFile::encodeName(root);
    ::mkdir(rootBytes.constData(), 0755);
    Input input(data, size);
    build(input, rootBytes);

    const QStringList pages = ComicPageScan::ScanFolder(root);

    const std::string canonicalRoot = std::filesystem::canonical(rootBytes.constData()).string() + '/';
    QSet<QString> seen;
    static QCollator collator = [] {
        QLocale locale;
        QCollator natural(locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale);
        natural.setNumericMode(true);
        natural.setCaseSensitivity(Qt::CaseInsensitive);
        return natural;
    }();
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const QString& page = pages[i];
        check(page.startsWith(root + u'/'), "page outside the folder by name", page);
        const QByteArray local = QFile::encodeName(page);
        check(QFile::decodeName(local) == page, "page path that names no file", page);
        struct stat status;
        check(::lstat(local.constData(), &status) == 0 && S_ISREG(status.st_mode), "page not a regular file", page);
        const std::string canonical = std::filesystem::canonical(local.constData()).string();
        check(canonical.rfind(canonicalRoot, 0) == 0, "page outside the folder", page);
        check(canonical == canonicalRoot + local.mid(rootBytes.size() + 1).toStdString(), "page reached through a link",
              page);
        check(isPageName(local.mid(local.lastIndexOf('/') + 1)), "page not named as one", page);
        check(!seen.contains(page), "page listed twice", page);
        seen.insert(page);
        const QString relative = page.mid(root.size() + 1);
        check(relative.count(u'/') <= ComicPageScan::kMaxDepth, "page deeper than the bound", page);
        // Order: a folder's own pages come after everything below it, in natural order.
        const QString folder = page.left(page.lastIndexOf(u'/'));
        for (qsizetype j = i + 1; j < pages.size(); ++j) {
            check(!pages[j].startsWith(folder + u'/') || pages[j].lastIndexOf(u'/') == folder.size(),
                  "sub-folder page after its folder's own", pages[j]);
            if (pages[j].lastIndexOf(u'/') == folder.size() && pages[j].startsWith(folder + u'/')) {
                const QString a = page.mid(folder.size() + 1);
                const QString b = pages[j].mid(folder.size() + 1);
                check(collator.compare(a, b) <= 0, "pages of a folder out of natural order", a + u' ' + b);
            }
        }
    }
    // Every page file within the bound is listed (their names all read as text by now).
    std::error_code error;
    qsizetype expected = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(rootBytes.constData(), error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_symlink() || !it->is_regular_file())
            continue;
        const QByteArray path = QByteArray::fromStdString(it->path().string());
        if (isPageName(path.mid(path.lastIndexOf('/') + 1)) && it.depth() <= ComicPageScan::kMaxDepth) {
            ++expected;
            check(seen.contains(QFile::decodeName(path)), "page file not listed", QFile::decodeName(path));
        }
    }
    check(expected == pages.size(), "more pages than page files");

    check(FolderTree::DeleteFolderTree(root) == 0, "folder not deleted");
    struct stat status;
    check(::lstat(rootBytes.constData(), &status) != 0, "folder left after deletion");
    return 0;
}

/*
 * Builds or picks sample help files, reads them through ChmReader, ChmDirectory and TextCodec, and
 * compares the pages, titles, links and load status with what each row expects. Most tests are
 * table-driven: a _data slot fills the rows, and the slot of the same name fetches one row at a
 * time. The samples are fixed files, cut or byte-patched copies in a temporary folder, or small
 * books assembled by TestBooks. Text is compared through a helper that strips markup, so a change
 * in tags alone does not fail those checks. Files that might crash or hang the decompressor are
 * read in a forked child first, and in the test process only after the child has returned cleanly.
 */
#include "BookContent.h"
#include "ChmDirectory.h"
#include "ChmReader.h"
#include "LoadStatus.h"
#include "TestBooks.h"
#include "TextCodec.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <numeric>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Lets QCOMPARE print a load status by name instead of only reporting that two values differ. It
// stands outside the unnamed namespace so that argument-dependent lookup from the Qt Test
// templates can find it. Qt Test releases the result with delete[], so each branch has to return a
// fresh qstrdup copy and not a literal.
char* toString(LoadStatus status)
{
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // here when a status is added. The "?" after the switch covers values outside the enumeration.
    switch (status) {
        case LoadStatus::Ok:
            return qstrdup("Ok");
        case LoadStatus::CannotRead:
            return qstrdup("CannotRead");
        case LoadStatus::Damaged:
            return qstrdup("Damaged");
        case LoadStatus::Drm:
            return qstrdup("Drm");
    }
    return qstrdup("?");
}

namespace {

// Joins a path onto the sample folder without checking that anything is there, which lets rows
// name a file that does not exist or a folder on purpose.
QString fixture(const QString& relative)
{
    return QString(FIXTURES_DIR) + QLatin1Char('/') + relative;
}

// What a reader sees of a page: tags gone, whitespace collapsed.
QString visibleText(const QString& html)
{
    // The head goes as a whole, because its title would otherwise count as page text. The lazy
    // match stops at the first closing tag, the dot has to cross line breaks, and the word
    // boundary keeps a header element from matching.
    static const QRegularExpression head(
        QStringLiteral("<head\\b.*?</head>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // Tags are removed with nothing put in their place, so "<p>a</p><p>b</p>" becomes "ab".
    // Sentences searched for should therefore lie within one block.
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    QString text = html;
    // The soft hyphens that the reader puts into the words of a help file in a language with
    // hyphenation patterns say only where a line may break.
    text.remove(head).remove(tags).remove(QChar(0x00AD));
    // The order matters: "&amp;nbsp;" must end as the literal text "&nbsp;", but would become a
    // space if the ampersand were decoded first. Spaces made here are still collapsed by
    // simplified() below. Other entities stay as written.
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" ")).replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text.simplified();
}

// Searches in reading order and returns the first match, or -1 when no section has the sentence.
// Callers that test for a result above 0 thereby demand both that it was found and that it is not
// on the opening page.
qsizetype indexOfSectionWith(const BookContent& book, const QString& sentence)
{
    for (qsizetype i = 0; i < book.sections.size(); ++i) {
        if (visibleText(book.sections.at(i).htmlText()).contains(sentence))
            return i;
    }
    return -1;
}

// Gives the four bytes as they stand in the file on a host of any byte order: le32(2) is 02 00 00
// 00. Used to spell out the original and replacement fields of an Edit.
QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The eight-byte counterpart, for the 64-bit fields of the reset table: le64(0x8000) is 00 80
// followed by six zero bytes.
QByteArray le64(quint64 value)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// Reads `path` in a child process and says what went wrong: empty when the read returned within
// `limitMs`. A file that makes the decompressor crash or go round in circles then fails the row that
// opened it instead of killing or stalling the whole run.
QString readInChild(const QString& path, qint64 limitMs)
{
    // The child inherits a copy of the test process, so it can call the reader directly without a
    // separate program. Whatever happens to its memory stays invisible to the parent, which learns
    // only how it ended.
    const pid_t child = fork();
    if (child < 0)
        return QStringLiteral("cannot fork");
    if (child == 0) {
        // Die of the signal itself, not through the test runner's crash report.
        for (const int crash : {SIGFPE, SIGSEGV, SIGBUS, SIGILL, SIGABRT})
            signal(crash, SIG_DFL);
        // The status and the book are dropped on purpose. This run only shows that the read comes
        // back; the caller reads the file again to check the result.
        BookContent book;
        ChmReader::read(path, book);
        // _exit skips the exit handlers and the flushing of output buffers copied from the parent.
        // A normal exit could print buffered test output twice and run the parent's cleanup in the
        // child.
        _exit(0);
    }
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    pid_t done = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running, its process id once it has
    // ended and -1 on an error. The loop therefore polls until one of the last two, or until the
    // time limit.
    while ((done = waitpid(child, &status, WNOHANG)) == 0) {
        if (clock.elapsed() > limitMs) {
            kill(child, SIGKILL);
            // The killed child still has to be collected, or it would remain as a zombie for the
            // rest of the run. This wait may block, since SIGKILL cannot be ignored.
            waitpid(child, &status, 0);
            return QStringLiteral("still reading after %1 ms").arg(limitMs);
        }
        // A short pause keeps the parent from using up a core while it waits; it adds at most
        // about this much to the time of a quick read.
        QThread::msleep(5);
    }
    if (done < 0)
        return QStringLiteral("lost the reading process");
    // A signal has to be tested for before the exit code, because WEXITSTATUS has a meaning only
    // for a process that exited by itself.
    if (WIFSIGNALED(status))
        return QStringLiteral("the reader died of signal %1").arg(WTERMSIG(status));
    return WEXITSTATUS(status) == 0 ? QString() : QStringLiteral("the reader exited with %1").arg(WEXITSTATUS(status));
}

// Bytes written over a copy of a sample book: `replacement` goes `offset` bytes after the first
// `anchor` in the file, where `original` must stand.
struct Edit {
    // Searched for from the start of the file, so it must be specific enough that its first
    // occurrence is the intended one.
    QByteArray anchor;
    // Counted from the first byte of the anchor, not from its end. An offset equal to the anchor's
    // length addresses the byte right after it.
    int offset = 0;
    // Compared before anything is written, so a sample book that was rebuilt with another layout
    // fails the row instead of being patched in the wrong place.
    QByteArray original;
    // As long as the original in the rows below. The file keeps its size, and the positions stored
    // elsewhere in it stay valid.
    QByteArray replacement;
};
using Edits = QList<Edit>;

// Puts the bytes into the page unchanged and declares no charset, so the reader has to work out
// the encoding by other means. The title is always "Page", which tells it apart from a title given
// to the book itself.
QByteArray simplePage(const QByteArray& text)
{
    return "<html><head><title>Page</title></head><body><p>" + text + "</p></body></html>";
}

}  // namespace

// Lets a list of edits be stored in a test data column and fetched again. The macro has to be used
// outside any namespace, hence its place after the helpers.
Q_DECLARE_METATYPE(Edits)

class TestChmReader : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: it calls the _data slot once, then the test slot once per row.
    // A slot without such a partner runs a single time. A _data slot whose name does not match its
    // test exactly would leave the test without its columns.
    void linkAddresses_data();
    void linkAddresses();
    void decode_data();
    void decode();
    void isValidUtf8_data();
    void isValidUtf8();
    void codePageForLcid_data();
    void codePageForLcid();
    void charsetFromHtml_data();
    void charsetFromHtml();
    void readsBook_data();
    void readsBook();
    void survivesBrokenFiles_data();
    void survivesBrokenFiles();
    void endsPromptlyOnHostileFiles_data();
    void endsPromptlyOnHostileFiles();
    void listsWholeDirectory_data();
    void listsWholeDirectory();
    void readsEveryPage();
    void pagesAreDecodedWhenFirstAskedFor();
    void readsPagesOutsideTheContents();
    void decodesUndeclaredText_data();
    void decodesUndeclaredText();
    void matchesNamesRegardlessOfCase_data();
    void matchesNamesRegardlessOfCase();
    void readsContentsAndTitleMarkup_data();
    void readsContentsAndTitleMarkup();
};

void TestChmReader::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QString>("expected");

    // The same word is expected from three different single-byte encodings below, so a charset
    // that is mixed up with another shows as wrong letters.
    const QString privet = QStringLiteral("Привет");
    QTest::newRow("windows-1251") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << QByteArray("windows-1251") << privet;
    QTest::newRow("cp1251") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << QByteArray("cp1251") << privet;
    // A label may arrive with spaces, quotes and capitals around the real name, as sloppy markup
    // writes it; all of that must be ignored.
    QTest::newRow("quoted upper-case") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << QByteArray(" \"CP1251\" ")
                                       << privet;
    QTest::newRow("koi8-r") << QByteArray("\xf0\xd2\xc9\xd7\xc5\xd4") << QByteArray("koi8-r") << privet;
    QTest::newRow("iso-8859-5") << QByteArray("\xbf\xe0\xd8\xd2\xd5\xe2") << QByteArray("iso-8859-5") << privet;
    // Bytes 0x93, 0x94 and 0x96 are curly quotes and a dash in windows-1252 but control characters
    // in ISO-8859-1, so they tell the two apart. The next row relies on this to show that the
    // latin-1 label is read as windows-1252.
    QTest::newRow("cp1252 quotes") << QByteArray("\x93quoted\x94 \x96 caf\xe9") << QByteArray("windows-1252")
                                   << QStringLiteral("“quoted” – café");
    QTest::newRow("latin-1 label read as cp1252")
        << QByteArray("\x93x\x94") << QByteArray("iso-8859-1") << QStringLiteral("“x”");
    // An unknown name falls back to windows-1252 instead of giving an empty page.
    QTest::newRow("unknown charset") << QByteArray("\x93hi\x94") << QByteArray("x-no-such-charset")
                                     << QStringLiteral("“hi”");
    // The suffix is an iconv option, not part of a charset name. The label has to count as
    // unknown: taken as UTF-8, the bytes 0x93 and 0x94 would be invalid and come out as
    // replacement characters, not quotes.
    QTest::newRow("hostile charset name")
        << QByteArray("\x93hi\x94") << QByteArray("utf-8//TRANSLIT") << QStringLiteral("“hi”");
    QTest::newRow("empty charset") << QByteArray("a\xe9") << QByteArray() << QStringLiteral("aé");
    QTest::newRow("utf-8") << QStringLiteral("Ünïcödé 漫").toUtf8() << QByteArray("UTF8")
                           << QStringLiteral("Ünïcödé 漫");
    // The literal is split because a hex escape takes in all hex digits that follow: "\xffcd"
    // would be read as one oversized escape. The bad byte becomes U+FFFD and the text on both
    // sides of it survives.
    QTest::newRow("invalid utf-8") << QByteArray(
                                          "ab\xff"
                                          "cd")
                                   << QByteArray("utf-8") << QStringLiteral("ab\uFFFDcd");
    // Qt marks each byte of a cut sequence; what matters is that the cut is visible, not swallowed.
    QTest::newRow("utf-8 cut in a character")
        << QByteArray("ok\xe2\x82") << QByteArray("utf-8") << QStringLiteral("ok\uFFFD\uFFFD");
    QTest::newRow("shift_jis") << QByteArray("\x93\xfa\x96\x7b") << QByteArray("shift_jis") << QStringLiteral("日本");
    QTest::newRow("gb2312") << QByteArray("\xd6\xd0\xce\xc4") << QByteArray("gb2312") << QStringLiteral("中文");
    QTest::newRow("big5") << QByteArray("\xa4\xa4\xa4\xe5") << QByteArray("big5") << QStringLiteral("中文");
    // Windows-1252 assigns nothing to 0x81. The gap must show as U+FFFD, and the letter after it
    // must not be lost.
    QTest::newRow("cp1252 unmapped byte") << QByteArray("a\x81z") << QByteArray("cp1252") << QStringLiteral("a\uFFFDz");
    // 0x93 is the first half of a two-byte character here, and the text ends before the second
    // half. The remainder must show as one replacement character.
    QTest::newRow("shift_jis cut in a character")
        << QByteArray("ab\x93") << QByteArray("shift_jis") << QStringLiteral("ab\uFFFD");
    QTest::newRow("empty") << QByteArray() << QByteArray("koi8-r") << QString();
}

void TestChmReader::decode()
{
    // QFETCH looks a column up by the variable's name and checks its type, so both have to agree
    // with the addColumn calls of the _data slot.
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, charset);
    QFETCH(QString, expected);
    QCOMPARE(TextCodec::decode(bytes, charset), expected);
}

void TestChmReader::isValidUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");

    QTest::newRow("ascii") << QByteArray("plain text") << true;
    QTest::newRow("cyrillic") << QStringLiteral("Справочник").toUtf8() << true;
    QTest::newRow("emoji") << QByteArray("\xf0\x9f\x98\x80") << true;
    // 0xD1 announces a two-byte character, but 0xEF is not a continuation byte, so the sequence
    // already fails at the second byte.
    QTest::newRow("cp1251 bytes") << QByteArray("\xd1\xef\xf0\xe0\xe2") << false;
    // The two bytes carry the value 0x2F, a slash, which fits in one byte. UTF-8 allows only the
    // shortest form.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
    // These bytes work out to U+D800, half of a surrogate pair, which is not a character of its
    // own.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    // The value is 0x100000 + 0x10000 = 0x110000, one past the last code point. The lead byte 0xF4
    // is valid in itself, so the second byte has to be checked along with it.
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    // 0xE2 needs two continuation bytes and only one is left. A check that stops at the end of the
    // input without counting would accept this.
    QTest::newRow("cut at the end") << QByteArray("ok\xe2\x82") << false;
}

void TestChmReader::isValidUtf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(TextCodec::isValidUtf8(bytes), valid);
}

void TestChmReader::codePageForLcid_data()
{
    QTest::addColumn<quint32>("lcid");
    QTest::addColumn<QByteArray>("codePage");

    QTest::newRow("Russian") << quint32(0x0419) << QByteArray("CP1251");
    QTest::newRow("English (US)") << quint32(0x0409) << QByteArray("CP1252");
    // The low ten bits of an LCID name the language and the bits above them the variant. 0x0804
    // and 0x0404 are both language 0x04, yet simplified and traditional Chinese need different
    // code pages, so the language alone does not decide.
    QTest::newRow("Chinese (PRC)") << quint32(0x0804) << QByteArray("CP936");
    QTest::newRow("Chinese (Taiwan)") << quint32(0x0404) << QByteArray("CP950");
    QTest::newRow("Japanese") << quint32(0x0411) << QByteArray("CP932");
    // Again one language number, 0x1a, for two scripts: 0x0c1a is variant 3 and Cyrillic, 0x041a
    // below is variant 1 and Latin.
    QTest::newRow("Serbian (Cyrillic)") << quint32(0x0c1a) << QByteArray("CP1251");
    QTest::newRow("Croatian") << quint32(0x041a) << QByteArray("CP1250");
}

void TestChmReader::codePageForLcid()
{
    QFETCH(quint32, lcid);
    QFETCH(QByteArray, codePage);
    QCOMPARE(TextCodec::codePageForLcid(lcid), codePage);
}

void TestChmReader::charsetFromHtml_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QByteArray>("charset");

    // The name comes back in lower case, however the page writes it.
    QTest::newRow("meta charset") << QByteArray("<html><head><meta charset=\"UTF-8\"><title>x</title>")
                                  << QByteArray("utf-8");
    QTest::newRow("http-equiv") << QByteArray(
                                       "<HEAD>\r\n<META HTTP-EQUIV=\"Content-Type\" "
                                       "CONTENT=\"text/html; charset=windows-1251\">")
                                << QByteArray("windows-1251");
    QTest::newRow("content first, unquoted") << QByteArray(
                                                    "<meta content='text/html;charset=koi8-r' "
                                                    "http-equiv=content-type />")
                                             << QByteArray("koi8-r");
    // The paragraph text looks like a declaration but stands outside the tag. Only the attributes
    // of a meta element may count, so the result is empty.
    QTest::newRow("meta without charset")
        << QByteArray("<meta name=\"GENERATOR\" content=\"x\"><p>charset=big5</p>") << QByteArray();
    // The commented-out declaration comes first and names another charset, so a plain text search
    // would return the wrong one.
    QTest::newRow("inside a comment") << QByteArray("<!-- <meta charset=\"cp1250\"> --><meta charset=cp1251>")
                                      << QByteArray("cp1251");
    // Only the beginning of a page is searched. A declaration behind 3000 bytes of padding is
    // expected to be ignored, which gives an empty name.
    QTest::newRow("too late") << QByteArray(3000, ' ') + "<meta charset=\"cp1251\">" << QByteArray();
    QTest::newRow("none") << QByteArray("<html><body>no declaration</body></html>") << QByteArray();
    // Text inside a script is data, not markup. The declaration that counts is the real element
    // after it, here in capitals and single quotes.
    QTest::newRow("written by a script") << QByteArray(
                                                "<script>document.write('<meta charset=\"cp1250\">')</script>"
                                                "<META CHARSET='Windows-1251'>")
                                         << QByteArray("windows-1251");
    QTest::newRow("in a comment") << QByteArray("<!-- <meta charset=\"cp1250\"> --><meta charset=utf-8>")
                                  << QByteArray("utf-8");
    // The ">" inside the quoted name must not end the tag, and the quotes around koi8-r are
    // entities that have to be decoded before the charset is cut out of the content value.
    QTest::newRow("quoted > and entities")
        << QByteArray("<meta name=\"a>b\" http-equiv=\"Content-Type\" content=\"text/html;charset=&quot;koi8-r&quot;\">")
        << QByteArray("koi8-r");
}

void TestChmReader::charsetFromHtml()
{
    QFETCH(QByteArray, html);
    QFETCH(QByteArray, charset);
    QCOMPARE(TextCodec::charsetFromHtml(html), charset);
}

void TestChmReader::readsBook_data()
{
    // Each row gives the title and one sentence each from the opening page, from a page further in
    // and from the last chapter, so that the start, the middle and the end of the book are all
    // covered. The strings are Unicode, whatever encoding the file uses.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("firstScreen");
    QTest::addColumn<QString>("deepText");
    QTest::addColumn<QString>("lastText");

    QTest::newRow("utf-8, LCID 0x0409")
        << fixture(QStringLiteral("chm/kestrel-handbook-utf8.chm")) << QStringLiteral("Kestrel Point Handbook")
        << QStringLiteral("Welcome aboard: this handbook opens with the tide bell of Kestrel Point.")
        << QStringLiteral("Deep in the handbook a note says the ninth lantern was painted green by mistake in 1907.")
        << QStringLiteral("This is the last page of the Kestrel Point Handbook.");
    QTest::newRow("windows-1251, LCID 0x0419")
        << fixture(QStringLiteral("chm/mayak-handbook-cp1251.chm")) << QStringLiteral("Справочник смотрителя маяка")
        << QStringLiteral("Добро пожаловать: этот справочник открывается звоном приливного колокола.")
        << QStringLiteral("В глубине справочника сказано, что девятый фонарь по ошибке покрасили в зелёный цвет.")
        << QStringLiteral("Это последняя страница справочника смотрителя.");
}

void TestChmReader::readsBook()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, firstScreen);
    QFETCH(QString, deepText);
    QFETCH(QString, lastText);

    BookContent book;
    // The status is checked first: QCOMPARE leaves the slot on failure, so the lines below can
    // rely on a loaded book.
    QCOMPARE(ChmReader::read(file, book), LoadStatus::Ok);
    QCOMPARE(book.properties.value(QStringLiteral("doc.title")), title);
    // The key has to be present even though no author is known. The two checks are separate
    // because value() returns an empty string for an absent key as well.
    QVERIFY(book.properties.contains(QStringLiteral("doc.authors")));
    QVERIFY(book.properties.value(QStringLiteral("doc.authors")).isEmpty());

    // The default topic opens the book.
    QVERIFY(!book.sections.isEmpty());
    QCOMPARE(book.sections.constFirst().path, QStringLiteral("index.html"));
    QVERIFY2(visibleText(book.sections.constFirst().htmlText()).contains(firstScreen),
             qPrintable(visibleText(book.sections.constFirst().htmlText()).left(300)));
    // Both -1 for not found and 0 for the opening page fail here.
    QVERIFY(indexOfSectionWith(book, deepText) > 0);

    // Contents order: the last chapter closes the text, only the notes may follow it.
    const qsizetype last = indexOfSectionWith(book, lastText);
    QVERIFY(last > 0);
    QVERIFY2(book.sections.at(last).path.startsWith(QLatin1String("chapters/part")),
             qPrintable(book.sections.at(last).path));
    // Loops over nothing when the last chapter is also the last section, so the notes page is
    // allowed but not required.
    for (qsizetype i = last + 1; i < book.sections.size(); ++i)
        QCOMPARE(book.sections.at(i).path, QStringLiteral("notes.html"));

    // Sub-sections of the contents point back into pages already listed: no page twice.
    QSet<QString> paths;
    // as_const keeps the loop from detaching the shared list, which would copy it for no purpose.
    for (const BookSection& section : std::as_const(book.sections)) {
        QVERIFY2(!section.path.startsWith(QLatin1Char('/')), qPrintable(section.path));
        QVERIFY2(!paths.contains(section.path), qPrintable(section.path));
        paths.insert(section.path);
        // A replacement character anywhere means that some bytes did not fit the encoding chosen
        // for the page.
        QVERIFY2(!section.htmlText().contains(QChar(QChar::ReplacementCharacter)), qPrintable(section.path));
    }

    // Resources keep their raw bytes under their names without the leading slash.
    const QList<QPair<QString, QByteArray>> signatures = {
        {QStringLiteral(".jpg"), QByteArray("\xff\xd8\xff")},
        {QStringLiteral(".png"), QByteArray("\x89PNG")},
        {QStringLiteral(".gif"), QByteArray("GIF8")},
    };
    // Each picture type must occur at least once, and every resource of that type must sit under
    // images/ and start with its format's signature. This shows that the bytes were not passed
    // through text decoding.
    for (const auto& [suffix, magic] : signatures) {
        bool found = false;
        for (auto it = book.resources.cbegin(); it != book.resources.cend(); ++it) {
            if (it.key().endsWith(suffix)) {
                QVERIFY2(it.key().startsWith(QLatin1String("images/")), qPrintable(it.key()));
                QVERIFY2(it.value().startsWith(magic), qPrintable(it.key()));
                found = true;
            }
        }
        QVERIFY2(found, qPrintable(suffix));
    }
    QVERIFY(book.resources.value(QStringLiteral("style.css")).contains("font-family"));
}

void TestChmReader::survivesBrokenFiles_data()
{
    QTest::addColumn<QString>("file");
    // Bytes of `file` to keep in a scratch copy; -1 reads the file itself.
    QTest::addColumn<qint64>("keepBytes");
    // False demands a refusal. True accepts either a partial book or a refusal, since how much can
    // be recovered depends on where the cut falls.
    QTest::addColumn<bool>("mayOpen");
    // The whole book a cut file comes from: every page the cut one still shows must be that book's page.
    // A decompressor that made up the compressed blocks past the cut would show pages that are not the book's.
    QTest::addColumn<QString>("whole");

    const QString kestrel = fixture(QStringLiteral("chm/kestrel-handbook-utf8.chm"));
    QTest::newRow("random bytes") << fixture(QStringLiteral("malformed/random-bytes.chm")) << qint64(-1) << false
                                  << QString();
    QTest::newRow("truncated header") << fixture(QStringLiteral("malformed/truncated-header.chm")) << qint64(-1)
                                      << false << QString();
    QTest::newRow("truncated middle") << fixture(QStringLiteral("malformed/truncated-middle.chm")) << qint64(-1) << true
                                      << kestrel;
    QTest::newRow("missing file") << fixture(QStringLiteral("chm/no-such-book.chm")) << qint64(-1) << false
                                  << QString();
    // A folder exists but is not a file, so it is expected to give CannotRead, like a path that
    // leads nowhere.
    QTest::newRow("a folder") << fixture(QStringLiteral("chm")) << qint64(-1) << false << QString();
    // Keeping 0 bytes still creates a file. It can be opened, so the expected answer is Damaged
    // and not CannotRead.
    QTest::newRow("empty file") << kestrel << qint64(0) << false << QString();
    // 0x60 is 96 bytes, too few for any directory to follow, so nothing could be listed.
    QTest::newRow("cut after the header") << kestrel << qint64(0x60) << false << QString();
    QTest::newRow("cut in the directory") << kestrel << qint64(0x1100) << true << kestrel;
    QTest::newRow("cut early in the content") << kestrel << qint64(20000) << true << kestrel;
    QTest::newRow("cut at two thirds") << kestrel << qint64(98000) << true << kestrel;
    QTest::newRow("cut near the end") << kestrel << qint64(146000) << true << kestrel;
}

void TestChmReader::survivesBrokenFiles()
{
    QFETCH(QString, file);
    QFETCH(qint64, keepBytes);
    QFETCH(bool, mayOpen);
    QFETCH(QString, whole);

    // The folder and the copy in it are deleted when this object goes out of scope, so it is
    // declared outside the block that fills it and lives until the reads are done.
    QTemporaryDir scratch;
    QString path = file;
    if (keepBytes >= 0) {
        QVERIFY(scratch.isValid());
        QFile source(file);
        QVERIFY(source.open(QIODevice::ReadOnly));
        path = scratch.filePath(QStringLiteral("cut.chm"));
        // Both files close at the end of this block, which flushes the copy before the reader
        // opens it.
        QFile cut(path);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        // This fails as well when the source is shorter than the cut, because fewer bytes are then
        // read and written than asked for.
        QCOMPARE(cut.write(source.read(keepBytes)), keepBytes);
    }

    BookContent book;
    // A value from an earlier load is planted so that the checks for a failed read can show that
    // the reader clears the book, not merely that it adds nothing.
    book.properties.insert(QStringLiteral("doc.title"), QStringLiteral("left over from an earlier book"));
    const LoadStatus status = ChmReader::read(path, book);
    // The expected status follows from the path itself: without a regular file there is nothing to
    // read, while a file with unusable content counts as damaged.
    if (!QFileInfo(path).isFile()) {
        QCOMPARE(status, LoadStatus::CannotRead);
    } else if (!mayOpen) {
        QCOMPARE(status, LoadStatus::Damaged);
    } else {
        QVERIFY(status == LoadStatus::Ok || status == LoadStatus::Damaged);
    }

    if (status == LoadStatus::Ok) {
        // A partial book, but a consistent one.
        QVERIFY(!book.sections.isEmpty());
        for (const BookSection& section : std::as_const(book.sections))
            QVERIFY2(!section.path.isEmpty() && !section.path.startsWith(QLatin1Char('/')), qPrintable(section.path));
        QVERIFY(book.properties.contains(QStringLiteral("doc.title")));
        if (!whole.isEmpty()) {
            BookContent intact;
            QCOMPARE(ChmReader::read(whole, intact), LoadStatus::Ok);
            for (const BookSection& section : std::as_const(book.sections)) {
                // Pages are matched by path, not by position, because a cut book may lack some and
                // the rest then move up. A page whose path the whole book does not have fails the
                // next check.
                const auto same = std::find_if(intact.sections.cbegin(), intact.sections.cend(),
                                               [&](const BookSection& s) { return s.path == section.path; });
                QVERIFY2(same != intact.sections.cend(), qPrintable(section.path));
                QVERIFY2(visibleText(section.htmlText()) == visibleText(same->htmlText()), qPrintable(section.path));
            }
        }
    } else {
        // A refused file must leave nothing behind, including the title planted before the read.
        QVERIFY(book.sections.isEmpty());
        QVERIFY(book.resources.isEmpty());
        QVERIFY(book.properties.isEmpty());
    }
}

void TestChmReader::endsPromptlyOnHostileFiles_data()
{
    QTest::addColumn<QString>("file");
    // Changes made to a scratch copy first (none: the file is read as it is).
    QTest::addColumn<Edits>("edits");
    // The pages the book must show; 0 when it must be refused as damaged.
    QTest::addColumn<int>("pages");
    // The book the file was made from: every page shown must be that book's page, byte for byte.
    QTest::addColumn<QString>("whole");

    // Takes a bare file name and makes the path into the folder of prepared damaged books.
    const auto hostile = [](const char* name) { return fixture(QStringLiteral("hostile/") + QLatin1String(name)); };
    // The hand-made ones keep their pages uncompressed; what they break is the compressed section.
    QTest::newRow("reset table in section 9")
        << hostile("chm-fpe-dataspace-section.min.chm") << Edits() << 0 << QString();
    QTest::newRow("reset table in section 2")
        << hostile("chm-fpe-dataspace-section.handmade.chm") << Edits() << 1 << QString();
    QTest::newRow("LZX window of 1") << hostile("chm-fpe-lzxc-window.handmade.chm") << Edits() << 1 << QString();
    QTest::newRow("LZX window of 0") << hostile("chm-fpe-lzxc-window0.handmade.chm") << Edits() << 1 << QString();
    // Following the chain of listing chunks blindly would never end here. Both pages are still
    // expected, each listed once.
    QTest::newRow("listing chunk that is its own next")
        << hostile("chm-hang-pmgl-selfloop.handmade.chm") << Edits() << 2 << QString();
    // 4 KB a fuzzer made, whose directory puts system objects in sections 9 to 97: libchm divided by zero.
    QTest::newRow("fuzzed: objects in unknown sections")
        << QStringLiteral(FUZZ_REGRESSIONS_DIR "/fuzz_chm/chm-fpe-in-chm-open.fuzzed.chm") << Edits() << 0 << QString();
    QTest::newRow("fuzzed: objects in unknown sections, again")
        << QStringLiteral(FUZZ_REGRESSIONS_DIR "/fuzz_chm/chm-fpe-in-chm-open-2.fuzzed.chm") << Edits() << 0
        << QString();

    // The handbook's LZX control data (after "LZXC": version 2, reset interval 2, window 2, windows per
    // reset 1; version 2 counts in 32 KB units) and its directory entries (the section follows the name).
    const QString kestrel = fixture(QStringLiteral("chm/kestrel-handbook-utf8.chm"));
    const QByteArray controlData("::DataSpace/Storage/MSCompressed/ControlData");
    const QByteArray content("::DataSpace/Storage/MSCompressed/Content");
    const QByteArray resetTable(
        "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable");
    // Moves one stream to another section by changing the byte right behind its name in the
    // directory. The expected original of 0 also confirms that the name found is followed by
    // section 0 and not by more of a longer name.
    const auto inSection2 = [](const QByteArray& name) {
        return Edits{{name, int(name.size()), QByteArray(1, '\0'), QByteArray("\x02")}};
    };
    QTest::newRow("control data in section 2") << kestrel << inSection2(controlData) << 0 << kestrel;
    QTest::newRow("content in section 2") << kestrel << inSection2(content) << 0 << kestrel;
    QTest::newRow("reset table in section 2, real book") << kestrel << inSection2(resetTable) << 0 << kestrel;
    // Offset 4 skips "LZXC", so the three numbers are version, reset interval and window. The
    // version has to change along with the window: under version 2 a window of 4 would mean 4
    // times 32 KB, under version 1 it means 4 bytes.
    QTest::newRow("LZX window of 4 bytes")
        << kestrel << Edits{{"LZXC", 4, le32(2) + le32(2) + le32(2), le32(1) + le32(2) + le32(4)}} << 0 << kestrel;
    // Offset 8 is the reset interval and the window behind it. 0x80 is 128, and 128 times 32 KB is
    // 4 MB, above the 2 MB that is the largest LZX window in these files.
    QTest::newRow("LZX window of 4 MB") << kestrel << Edits{{"LZXC", 8, le32(2) + le32(2), le32(0x80) + le32(0x80)}}
                                        << 0 << kestrel;
    // Offset 12 is the window alone. 0x20000 units of 0x8000 bytes are 2^17 times 2^15, or 2^32,
    // which is 0 in 32-bit arithmetic. A test made only after the multiplication in 32 bits would
    // not see how large the number was.
    QTest::newRow("LZX window wrapping round to 0")
        << kestrel << Edits{{"LZXC", 12, le32(2), le32(0x20000)}} << 0 << kestrel;
    // Decoding goes front to back without needing either.
    QTest::newRow("no LZX windows per reset") << kestrel << Edits{{"LZXC", 16, le32(1), le32(0)}} << 11 << kestrel;
    // The reset table: version, block count, entry size 8, table offset 0x28, lengths, block length 0x8000.
    QTest::newRow("reset table blocks of 0 bytes")
        << kestrel << Edits{{QByteArray("\x08\0\0\0\x28\0\0\0", 8), 0x18, le64(0x8000), le64(0)}} << 11 << kestrel;

    // The 300-page book's directory: listing chunks 0 to 2 (chunk 0 leads on to 1), and the index in chunk 3,
    // whose entries ("/", "/p/page0150.html", "::DataSpace/.../InstanceData/") point to chunks 0, 1 and 2.
    const QString many = fixture(QStringLiteral("chm/many-pages-300.chm"));
    // The first "PMGL" is chunk 0, and the number 0x10 bytes in is its next chunk. Changed from 1
    // to 0, it points back at itself, yet chunks 1 and 2 must still be found for the full 301
    // pages.
    QTest::newRow("first listing chunk is its own next")
        << many << Edits{{"PMGL", 0x10, le32(1), le32(0)}} << 301 << many;
    // After the 8 bytes of chunk header, each index entry is a length byte, a name and a chunk
    // number. "/" takes bytes 8 to 10. The next entry has 1 + 16 bytes before its number, which
    // lands at 11 + 17 = 28. The third has 1 + 95, which gives 29 + 96 = 125. All three then point
    // to chunk 3, the index itself.
    const Edits indexCycle{{"PMGI", 8, QByteArray("\x01/\x00", 3), QByteArray("\x01/\x03", 3)},
                           {"PMGI", 28, QByteArray("\x01"), QByteArray("\x03")},
                           {"PMGI", 125, QByteArray("\x02"), QByteArray("\x03")}};
    QTest::newRow("index entries pointing to their own chunk") << many << indexCycle << 301 << many;
    // The listing no longer names the reset table: the decompressor would look for it through that index.
    QTest::newRow("index going round, reset table not listed")
        << many << indexCycle + Edits{{"InstanceData/ResetTable", 22, QByteArray("e"), QByteArray("x")}} << 0 << many;
    // Offset 43 is the last letter of the 44-byte name, so the stream is listed as "ControlDatx".
    // The length stays the same and the entries after it keep their places.
    QTest::newRow("index going round, control data not listed")
        << many << indexCycle + Edits{{controlData, 43, QByteArray("a"), QByteArray("x")}} << 0 << many;
}

void TestChmReader::endsPromptlyOnHostileFiles()
{
    QFETCH(QString, file);
    QFETCH(Edits, edits);
    QFETCH(int, pages);
    QFETCH(QString, whole);

    QTemporaryDir scratch;
    QString path = file;
    if (!edits.isEmpty()) {
        QFile source(file);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray bytes = source.readAll();
        // Edits are applied in order to the same bytes, and each anchor is searched for in the
        // result of the earlier ones. An edit must therefore not destroy the anchor of a later
        // one.
        for (const Edit& edit : std::as_const(edits)) {
            const qsizetype at = bytes.indexOf(edit.anchor);
            QVERIFY(at >= 0);
            // Compared as hex so that a mismatch prints readable bytes. An offset past the end
            // gives a shorter piece and fails here too.
            QCOMPARE(bytes.mid(at + edit.offset, edit.original.size()).toHex(), edit.original.toHex());
            bytes.replace(at + edit.offset, edit.replacement.size(), edit.replacement);
        }
        QVERIFY(scratch.isValid());
        path = TestBooks::write(scratch.path(), QStringLiteral("hostile.chm"), bytes);
    }

    // This has to come before the read below: a crash or an endless loop then costs one row and at
    // most about five seconds.
    const QString failure = readInChild(path, 5000);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // It ends, so it can be read here too.
    BookContent book;
    const LoadStatus status = ChmReader::read(path, book);
    if (pages == 0) {
        QCOMPARE(status, LoadStatus::Damaged);
        QVERIFY(book.sections.isEmpty());
        return;
    }
    QCOMPARE(status, LoadStatus::Ok);
    QCOMPARE(book.sections.size(), qsizetype(pages));
    // The rows without a source book have nothing to compare with, so for them the number of pages
    // is the whole check.
    if (!whole.isEmpty()) {
        BookContent intact;
        QCOMPARE(ChmReader::read(whole, intact), LoadStatus::Ok);
        // Comparison by position is enough here, unlike for cut files, because these rows expect
        // the complete book in its usual order. The raw markup is compared, not only the visible
        // text.
        for (qsizetype i = 0; i < book.sections.size(); ++i) {
            QCOMPARE(book.sections.at(i).path, intact.sections.at(i).path);
            QVERIFY2(book.sections.at(i).htmlText() == intact.sections.at(i).htmlText(),
                     qPrintable(book.sections.at(i).path));
        }
    }
}

void TestChmReader::listsWholeDirectory_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("pages");
    // One entry: its place in the listing and where it is stored.
    QTest::addColumn<QByteArray>("name");
    // Counted from 0 among the entries that remain after filtering, so a change in what is left
    // out shifts it even when the entry itself is read correctly.
    QTest::addColumn<int>("position");
    // Where the bytes are kept: 0 is the uncompressed section, 1 the compressed one.
    QTest::addColumn<quint64>("section");
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<quint64>("length");

    // The objects of the book, folders and the ::DataSpace streams left out: as many as `7zz l` lists.
    QTest::newRow("one chunk") << fixture(QStringLiteral("chm/kestrel-handbook-utf8.chm")) << 34 << 11
                               << QByteArray("/index.html") << 27 << quint64(1) << quint64(2751) << quint64(1124);
    // The header names chunk 1 as the first listing chunk; chunk 0 holds pages 0 to 149.
    QTest::newRow("three chunks and an index")
        << fixture(QStringLiteral("chm/many-pages-300.chm")) << 316 << 301 << QByteArray("/p/page0000.html") << 14
        << quint64(1) << quint64(3077) << quint64(21053);
    QTest::newRow("page outside the contents")
        << fixture(QStringLiteral("chm/page-outside-contents.chm")) << 18 << 3 << QByteArray("/hidden.html") << 13
        << quint64(1) << quint64(11241) << quint64(366);
    // Section 0 shows that the pages of this file are stored plainly. The total of 5 would be
    // exceeded if the repeated chunk were listed twice.
    QTest::newRow("chunk that is its own next")
        << fixture(QStringLiteral("hostile/chm-hang-pmgl-selfloop.handmade.chm")) << 5 << 2 << QByteArray("/two.htm")
        << 4 << quint64(0) << quint64(539) << quint64(164);
}

void TestChmReader::listsWholeDirectory()
{
    QFETCH(QString, file);
    QFETCH(int, entries);
    QFETCH(int, pages);
    QFETCH(QByteArray, name);
    QFETCH(int, position);
    QFETCH(quint64, section);
    QFETCH(quint64, offset);
    QFETCH(quint64, length);

    // Works on the directory alone, without decoding a page, so a failure here separates listing
    // problems from decompression problems.
    const ChmDirectory directory(file);
    QVERIFY2(directory.isOpen(), qPrintable(directory.problem()));
    QCOMPARE(directory.entries().size(), qsizetype(entries));
    const auto isPage = [](const ChmDirectory::Entry& entry) {
        return entry.name.endsWith(".htm") || entry.name.endsWith(".html");
    };
    // The cast is needed because count_if returns a wider signed type and QCOMPARE wants both
    // sides to have the same type.
    QCOMPARE(int(std::count_if(directory.entries().cbegin(), directory.entries().cend(), isPage)), pages);
    // at() asserts on a position out of range; the comparison of the size above has already left
    // the slot if the list is not as long as expected.
    const ChmDirectory::Entry& entry = directory.entries().at(position);
    QCOMPARE(entry.name, name);
    QCOMPARE(entry.section, section);
    QCOMPARE(entry.offset, offset);
    QCOMPARE(entry.length, length);
}

void TestChmReader::pagesAreDecodedWhenFirstAskedFor()
{
    // The opening page is decoded with the book, the 300 others only when asked for; asked for
    // from many threads at once, each comes out as it does alone.
    BookContent book;
    // The reader returns Ok before most pages have been decoded, so the status alone says little
    // about them.
    QCOMPARE(ChmReader::read(fixture(QStringLiteral("chm/many-pages-300.chm")), book), LoadStatus::Ok);
    book.prepareForLayout();
    QCOMPARE(book.sections.size(), 301);
    // Counts the sections that have a deferred part not yet worked out. It looks at the book again
    // on each call, so the same lambda serves before and after pages are asked for. A section
    // without a deferred part counts as done.
    const auto waiting = [&] {
        return std::count_if(book.sections.cbegin(), book.sections.cend(),
                             [](const BookSection& s) { return s.lazy && !s.lazy->isPrepared(); });
    };
    QCOMPARE(waiting(), 300);
    // The opening page is section 0, which puts page 150 at index 151. Asking for its text must
    // decode this page and no other, so the count drops by exactly one.
    QVERIFY(visibleText(book.sections.at(151).htmlText()).contains(QStringLiteral("Page 150")));
    QCOMPARE(waiting(), 299);

    QThreadPool pool;
    pool.setMaxThreadCount(8);
    for (int t = 0; t < 8; ++t) {
        pool.start([&book, t] {
            // Even-numbered tasks run from front to back and odd ones from back to front. They ask
            // for the same pages at the same time, both within a direction and where the
            // directions meet. The index is signed, so the backward run ends at -1.
            for (qsizetype i = t % 2 ? book.sections.size() - 1 : 0; i >= 0 && i < book.sections.size();
                 i += t % 2 ? -1 : 1)
                book.sections.at(i).visibleText();
        });
    }
    // The tasks hold the book by reference, so they must be finished before the results are
    // compared and before the book goes out of scope.
    pool.waitForDone();
    QCOMPARE(waiting(), 0);
    // A second copy of the same book is read on one thread only. It serves as the reference for
    // what each page looks like when nothing else is running.
    BookContent alone;
    QCOMPARE(ChmReader::read(fixture(QStringLiteral("chm/many-pages-300.chm")), alone), LoadStatus::Ok);
    alone.prepareForLayout();
    for (qsizetype i = 0; i < book.sections.size(); ++i) {
        QCOMPARE(book.sections.at(i).visibleText(), alone.sections.at(i).visibleText());
        QCOMPARE(book.sections.at(i).layoutMarkup(), alone.sections.at(i).layoutMarkup());
    }
}

void TestChmReader::readsEveryPage()
{
    BookContent book;
    QCOMPARE(ChmReader::read(fixture(QStringLiteral("chm/many-pages-300.chm")), book), LoadStatus::Ok);
    QCOMPARE(book.sections.size(), 301);
    QVERIFY(visibleText(book.sections.constFirst().htmlText()).contains(QStringLiteral("First sentence of many.")));

    // The headings as the pages show them, in reading order: each page once, as the contents list them.
    static const QRegularExpression heading(QStringLiteral("<h([1-6])[^>]*>\\s*Page (\\d+)\\s*</h\\1>"),
                                            QRegularExpression::CaseInsensitiveOption);
    QList<int> numbers;
    for (const BookSection& section : std::as_const(book.sections)) {
        // A page is searched for all its headings, not just the first, so one that contains text
        // of its neighbour adds a number too many. The backreference in the pattern makes the
        // closing tag match the opening level.
        auto it = heading.globalMatch(section.htmlText());
        while (it.hasNext())
            numbers.append(it.next().captured(2).toInt());
    }
    // Holds 0 to 299. Comparing the whole list catches a lost page, a repeated page and a wrong
    // order in one step, and the failure message shows the first index that differs.
    QList<int> expected(300);
    std::iota(expected.begin(), expected.end(), 0);
    QCOMPARE(numbers, expected);
}

void TestChmReader::readsPagesOutsideTheContents()
{
    BookContent book;
    QCOMPARE(ChmReader::read(fixture(QStringLiteral("chm/page-outside-contents.chm")), book), LoadStatus::Ok);
    QCOMPARE(book.sections.size(), 3);

    const qsizetype hidden =
        indexOfSectionWith(book, QStringLiteral("This page is reachable by a link only, not from the contents."));
    QVERIFY(hidden >= 0);
    // The link on the first page leads to it.
    static const QRegularExpression link(QStringLiteral("<a\\s[^>]*href=\"([^\"#]*)[^>]*>the hidden page</a>"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = link.match(book.sections.constFirst().htmlText());
    QVERIFY(match.hasMatch());
    // The pattern stops at "#", so only the page part of the link is compared. Case is ignored
    // because names in help files are matched that way.
    QVERIFY2(book.sections.at(hidden).path.compare(match.captured(1), Qt::CaseInsensitive) == 0,
             qPrintable(match.captured(1)));
    // The pages of the contents come first.
    const qsizetype b = indexOfSectionWith(book, QStringLiteral("Section in B"));
    QVERIFY(b > 0);
    // With three sections, index 2 is the last place: a page that the contents do not name is
    // added after those they do.
    QCOMPARE(hidden, 2);
}

void TestChmReader::decodesUndeclaredText_data()
{
    QTest::addColumn<quint32>("lcid");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    const QString cafe = QStringLiteral("Café – naïve");
    // Two rows share the LCID and the expected text but not the bytes. Bytes that are valid UTF-8
    // are taken as such; the next row has 0xE9 followed by a space, which is not, so the code page
    // of the book's language applies.
    QTest::newRow("utf-8 in an English book") << quint32(0x0409) << cafe.toUtf8() << cafe;
    QTest::newRow("windows-1252 in an English book") << quint32(0x0409) << QByteArray("Caf\xe9 \x96 na\xefve") << cafe;
    QTest::newRow("windows-1251 in a Russian book")
        << quint32(0x0419) << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << QStringLiteral("Привет");
}

void TestChmReader::decodesUndeclaredText()
{
    QFETCH(quint32, lcid);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);

    // Neither the page nor the title says how it is encoded.
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // The contents file is left empty and the default topic is the only page. The same raw bytes
    // serve as page text and as the book's title, so both have to come out decoded.
    const QString path = TestBooks::write(
        scratch.path(), QStringLiteral("made.chm"),
        TestBooks::makeChm({{"/page.html", simplePage(bytes)}}, lcid, QByteArray(), "page.html", bytes));
    BookContent book;
    QCOMPARE(ChmReader::read(path, book), LoadStatus::Ok);
    QCOMPARE(book.sections.size(), 1);
    QCOMPARE(visibleText(book.sections.constFirst().htmlText()), expected);
    // The page's own title is "Page", so this passes only when the title stored in the book is the
    // one used.
    QCOMPARE(book.properties.value(QStringLiteral("doc.title")), expected);
}

void TestChmReader::matchesNamesRegardlessOfCase_data()
{
    // Names as the directory holds them. The expected paths use this spelling, whatever case the
    // contents or the default topic use.
    QTest::addColumn<QByteArrayList>("stored");
    // The pages as the contents name them, and the default topic as #SYSTEM names it.
    QTest::addColumn<QByteArrayList>("contents");
    QTest::addColumn<QByteArray>("defaultTopic");
    // The sections: the contents order, with the default topic first.
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("contents in other case")
        << QByteArrayList{"/a.html", "/b.html", "/c.html"} << QByteArrayList{"C.HTML", "a.HTML", "B.html"}
        << QByteArray() << QStringList{"c.html", "a.html", "b.html"};
    QTest::newRow("folder in other case") << QByteArrayList{"/Kapitel/Eins.html", "/Kapitel/Zwei.html"}
                                          << QByteArrayList{"kapitel/zwei.html", "KAPITEL/EINS.HTML"} << QByteArray()
                                          << QStringList{"Kapitel/Zwei.html", "Kapitel/Eins.html"};
    // These letters take two bytes each in UTF-8, so changing the case of ASCII letters alone
    // would not match them.
    QTest::newRow("accented letters in other case")
        << QByteArrayList{"/ärger.html", "/über.html"}
        << QByteArrayList{QStringLiteral("Über.html").toUtf8(), QStringLiteral("ÄRGER.HTML").toUtf8()} << QByteArray()
        << QStringList{QStringLiteral("über.html"), QStringLiteral("ärger.html")};
    // The default topic is not in the contents here. It must still be found under its other
    // spelling and be placed ahead of the page they name.
    QTest::newRow("default topic in other case")
        << QByteArrayList{"/a.html", "/über.html"} << QByteArrayList{"a.html"} << QStringLiteral("Über.HTML").toUtf8()
        << QStringList{QStringLiteral("über.html"), QStringLiteral("a.html")};
}

void TestChmReader::matchesNamesRegardlessOfCase()
{
    QFETCH(QByteArrayList, stored);
    QFETCH(QByteArrayList, contents);
    QFETCH(QByteArray, defaultTopic);
    QFETCH(QStringList, expected);

    // The contents file declares UTF-8 so that the accented names in its links are decoded as
    // intended and not by the code page of the English LCID passed below.
    QByteArray hhc =
        "<HTML><HEAD><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></HEAD>"
        "<BODY><UL>\n";
    for (const QByteArray& link : contents) {
        hhc += "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"x\"><param name=\"Local\" value=\"" +
               link + "\"></OBJECT>\n";
    }
    hhc += "</UL></BODY></HTML>";
    QList<QPair<QByteArray, QByteArray>> objects;
    // Each page states the name it is stored under, which later shows whether a path was paired
    // with the right content.
    for (const QByteArray& name : stored)
        objects.append({name, simplePage("Stored as " + name)});
    objects.append({"/toc.hhc", hhc});

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString path = TestBooks::write(scratch.path(), QStringLiteral("made.chm"),
                                          TestBooks::makeChm(objects, 0x0409, "toc.hhc", defaultTopic));
    BookContent book;
    QCOMPARE(ChmReader::read(path, book), LoadStatus::Ok);
    QStringList paths;
    for (const BookSection& section : std::as_const(book.sections)) {
        paths.append(section.path);
        // The stored name has a leading slash and the section's path does not, so the slash is
        // part of the expected text. A path in the spelling of the contents would fail here as
        // well.
        QCOMPARE(visibleText(section.htmlText()), QStringLiteral("Stored as /") + section.path);
    }
    QCOMPARE(paths, expected);
}

void TestChmReader::linkAddresses_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("address");
    // Qt Test turns plain string literals in a row into QString, which matches the column types.
    QTest::newRow("plain") << "topics/Harbour.htm#tides" << "topics/Harbour.htm#tides";
    // The scheme and the name of the book go, up to and including the "::". The slash at the start
    // of the page and the fragment stay.
    QTest::newRow("ms-its") << "ms-its:book.chm::/topics/Harbour.htm#tides" << "/topics/Harbour.htm#tides";
    QTest::newRow("ms-its in capitals") << "MS-ITS:book.chm::/a.htm" << "/a.htm";
    // The drive letter brings a single colon of its own, so only the double colon may be taken as
    // the separator.
    QTest::newRow("mk:@MSITStore") << "mk:@MSITStore:C:\\help\\book.chm::/a.htm" << "/a.htm";
    // Without a "::" the link names a whole book and no page in it, which gives an empty address.
    QTest::newRow("ms-its naming no page") << "ms-its:book.chm" << "";
    QTest::newRow("backslashes") << "..\\topics\\a.htm" << "../topics/a.htm";
    QTest::newRow("web address left alone") << "http://www.example.org/a.htm" << "http://www.example.org/a.htm";
}

void TestChmReader::linkAddresses()
{
    QFETCH(QString, href);
    QFETCH(QString, address);
    QCOMPARE(ChmReader::linkAddress(href), address);
}

void TestChmReader::readsContentsAndTitleMarkup_data()
{
    // The contents file's links, and the opening page's title, written in each way a page may.
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArray>("title");
    // The pages in the order read; the title the book gets.
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QString>("expected");
    // The part of a contents entry shared by several rows. It ends at the equals sign, so each row
    // adds its own quoted value and the closing bracket.
    const QByteArray local = "<param name=\"Local\" value=";
    // The first entry has a ">" inside a quoted attribute. A parser that ends the tag there would
    // lose c.html and start with a.html.
    QTest::newRow("quoted >") << "<param title=\"1 > 0\" name=\"Local\" value=\"c.html\">" + local + "\"a.html\">"
                              << QByteArray("<title lang=\"x>y\">Quoted</title>") << QStringList{"c.html", "a.html"}
                              << QStringLiteral("Quoted");
    QTest::newRow("' and \" values") << QByteArray("<param name='Local' value='c.html'><param name=\"Local\" value='a.html'>")
                                     << QByteArray("<title>It's \"so\"</title>") << QStringList{"c.html", "a.html"}
                                     << QStringLiteral("It's \"so\"");
    QTest::newRow("unquoted values") << QByteArray("<param name=Local value=c.html><param name=local value=a.html>")
                                     << QByteArray("<title>Plain</title>") << QStringList{"c.html", "a.html"}
                                     << QStringLiteral("Plain");
    // &#97; is the letter a, so the second link is a.html. In the title the entities are decoded
    // and the inner tags dropped, but their text is kept.
    QTest::newRow("entities in attributes and text")
        << QByteArray("<param name=\"Local\" value=\"c&amp;d.html\"><param name=\"Local\" value=\"&#97;.html\">")
        << QByteArray("<title>Tom &amp; Jerry&#8217;s <b>caf&eacute;</b></title>") << QStringList{"c&d.html", "a.html"}
        << QString::fromUtf8("Tom & Jerry\u2019s caf\u00e9");
    QTest::newRow("upper-case tags") << QByteArray("<PARAM NAME=\"Local\" VALUE=\"c.html\"><Param Name=Local Value=a.html>")
                                     << QByteArray("<TITLE>Upper</TITLE>") << QStringList{"c.html", "a.html"}
                                     << QStringLiteral("Upper");
    // The commented-out entry names a.html first. If it were read, the order would become a.html,
    // c.html; the wrong title is hidden in the same way.
    QTest::newRow("comments") << "<!-- " + local + "\"a.html\"> -->" + local + "\"c.html\">" + local + "\"a.html\">"
                              << QByteArray("<!-- <title>Wrong</title> --><title>Right</title>")
                              << QStringList{"c.html", "a.html"} << QStringLiteral("Right");
}

void TestChmReader::readsContentsAndTitleMarkup()
{
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, title);
    QFETCH(QStringList, pages);
    QFETCH(QString, expected);

    const QByteArray hhc = "<HTML><BODY><UL><LI><OBJECT type=\"text/sitemap\">" + contents + "</OBJECT></UL></BODY></HTML>";
    QList<QPair<QByteArray, QByteArray>> objects;
    // The directory lists a.html first: read without the contents, it would come first.
    objects.append({"/a.html", "<html><head>" + title + "</head><body><p>a</p></body></html>"});
    // The first page expected in reading order is stored second, so the result depends on the
    // contents being read. Both pages carry the same title, and it does not matter to the title
    // check which of them opens the book.
    objects.append({"/" + pages.value(0).toUtf8(), "<html><head>" + title + "</head><body><p>c</p></body></html>"});
    objects.append({"/toc.hhc", hhc});

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // No default topic and no title are passed, so the opening page follows from the contents and
    // the title has to come from that page's markup.
    const QString path =
        TestBooks::write(scratch.path(), QStringLiteral("made.chm"), TestBooks::makeChm(objects, 0x0409, "toc.hhc"));
    BookContent book;
    QCOMPARE(ChmReader::read(path, book), LoadStatus::Ok);
    QStringList paths;
    for (const BookSection& section : std::as_const(book.sections)) {
        // Consecutive sections of the same page count once. A page that came back later, after
        // another one, would still appear twice and fail the comparison.
        if (paths.isEmpty() || paths.back() != section.path)
            paths.append(section.path);
    }
    QCOMPARE(paths, pages);
    QCOMPARE(book.properties.value(QStringLiteral("doc.title")), expected);
}

// Runs the slots under a QCoreApplication, so no display is needed. The include after it brings in
// the meta-object code that Q_OBJECT needs for a class defined in a source file.
QTEST_GUILESS_MAIN(TestChmReader)
#include "tst_chmreader.moc"

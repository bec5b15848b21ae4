#include "BookContent.h"
#include "ChmReader.h"
#include "LoadStatus.h"
#include "TextCodec.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

char* toString(LoadStatus status)
{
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

QString fixture(const QString& relative)
{
    return QString(FIXTURES_DIR) + QLatin1Char('/') + relative;
}

// What a reader sees of a page: tags gone, whitespace collapsed.
QString visibleText(const QString& html)
{
    static const QRegularExpression head(QStringLiteral("<head\\b.*?</head>"),
                                         QRegularExpression::CaseInsensitiveOption
                                             | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    QString text = html;
    text.remove(head).remove(tags);
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" ")).replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text.simplified();
}

qsizetype indexOfSectionWith(const BookContent& book, const QString& sentence)
{
    for (qsizetype i = 0; i < book.sections.size(); ++i) {
        if (visibleText(book.sections.at(i).html).contains(sentence))
            return i;
    }
    return -1;
}

} // namespace

class TestChmReader : public QObject
{
    Q_OBJECT

private slots:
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
};

void TestChmReader::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QString>("expected");

    const QString privet = QStringLiteral("Привет");
    QTest::newRow("windows-1251") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << QByteArray("windows-1251") << privet;
    QTest::newRow("cp1251") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << QByteArray("cp1251") << privet;
    QTest::newRow("quoted upper-case") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << QByteArray(" \"CP1251\" ")
                                       << privet;
    QTest::newRow("koi8-r") << QByteArray("\xf0\xd2\xc9\xd7\xc5\xd4") << QByteArray("koi8-r") << privet;
    QTest::newRow("iso-8859-5") << QByteArray("\xbf\xe0\xd8\xd2\xd5\xe2") << QByteArray("iso-8859-5") << privet;
    QTest::newRow("cp1252 quotes") << QByteArray("\x93quoted\x94 \x96 caf\xe9") << QByteArray("windows-1252")
                                   << QStringLiteral("“quoted” – café");
    QTest::newRow("latin-1 label read as cp1252") << QByteArray("\x93x\x94") << QByteArray("iso-8859-1")
                                                  << QStringLiteral("“x”");
    QTest::newRow("unknown charset") << QByteArray("\x93hi\x94") << QByteArray("x-no-such-charset")
                                     << QStringLiteral("“hi”");
    QTest::newRow("hostile charset name") << QByteArray("\x93hi\x94") << QByteArray("utf-8//TRANSLIT")
                                          << QStringLiteral("“hi”");
    QTest::newRow("empty charset") << QByteArray("a\xe9") << QByteArray() << QStringLiteral("aé");
    QTest::newRow("utf-8") << QStringLiteral("Ünïcödé 漫").toUtf8() << QByteArray("UTF8")
                           << QStringLiteral("Ünïcödé 漫");
    QTest::newRow("invalid utf-8") << QByteArray("ab\xff" "cd") << QByteArray("utf-8") << QStringLiteral("ab\uFFFDcd");
    // Qt marks each byte of a cut sequence; what matters is that the cut is visible, not swallowed.
    QTest::newRow("utf-8 cut in a character") << QByteArray("ok\xe2\x82") << QByteArray("utf-8")
                                              << QStringLiteral("ok\uFFFD\uFFFD");
    QTest::newRow("shift_jis") << QByteArray("\x93\xfa\x96\x7b") << QByteArray("shift_jis") << QStringLiteral("日本");
    QTest::newRow("gb2312") << QByteArray("\xd6\xd0\xce\xc4") << QByteArray("gb2312") << QStringLiteral("中文");
    QTest::newRow("big5") << QByteArray("\xa4\xa4\xa4\xe5") << QByteArray("big5") << QStringLiteral("中文");
    QTest::newRow("cp1252 unmapped byte") << QByteArray("a\x81z") << QByteArray("cp1252") << QStringLiteral("a\uFFFDz");
    QTest::newRow("shift_jis cut in a character") << QByteArray("ab\x93") << QByteArray("shift_jis")
                                                  << QStringLiteral("ab\uFFFD");
    QTest::newRow("empty") << QByteArray() << QByteArray("koi8-r") << QString();
}

void TestChmReader::decode()
{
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
    QTest::newRow("cp1251 bytes") << QByteArray("\xd1\xef\xf0\xe0\xe2") << false;
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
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
    QTest::newRow("Chinese (PRC)") << quint32(0x0804) << QByteArray("CP936");
    QTest::newRow("Chinese (Taiwan)") << quint32(0x0404) << QByteArray("CP950");
    QTest::newRow("Japanese") << quint32(0x0411) << QByteArray("CP932");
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

    QTest::newRow("meta charset") << QByteArray("<html><head><meta charset=\"UTF-8\"><title>x</title>")
                                  << QByteArray("utf-8");
    QTest::newRow("http-equiv") << QByteArray("<HEAD>\r\n<META HTTP-EQUIV=\"Content-Type\" "
                                              "CONTENT=\"text/html; charset=windows-1251\">")
                                << QByteArray("windows-1251");
    QTest::newRow("content first, unquoted") << QByteArray("<meta content='text/html;charset=koi8-r' "
                                                           "http-equiv=content-type />")
                                             << QByteArray("koi8-r");
    QTest::newRow("meta without charset") << QByteArray("<meta name=\"GENERATOR\" content=\"x\"><p>charset=big5</p>")
                                          << QByteArray();
    QTest::newRow("inside a comment") << QByteArray("<!-- <meta charset=\"cp1250\"> --><meta charset=cp1251>")
                                      << QByteArray("cp1251");
    QTest::newRow("too late") << QByteArray(3000, ' ') + "<meta charset=\"cp1251\">" << QByteArray();
    QTest::newRow("none") << QByteArray("<html><body>no declaration</body></html>") << QByteArray();
}

void TestChmReader::charsetFromHtml()
{
    QFETCH(QByteArray, html);
    QFETCH(QByteArray, charset);
    QCOMPARE(TextCodec::charsetFromHtml(html), charset);
}

void TestChmReader::readsBook_data()
{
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
    QCOMPARE(ChmReader::read(file, book), LoadStatus::Ok);
    QCOMPARE(book.properties.value(QStringLiteral("doc.title")), title);
    QVERIFY(book.properties.contains(QStringLiteral("doc.authors")));
    QVERIFY(book.properties.value(QStringLiteral("doc.authors")).isEmpty());

    // The default topic opens the book.
    QVERIFY(!book.sections.isEmpty());
    QCOMPARE(book.sections.constFirst().path, QStringLiteral("index.html"));
    QVERIFY2(visibleText(book.sections.constFirst().html).contains(firstScreen),
             qPrintable(visibleText(book.sections.constFirst().html).left(300)));
    QVERIFY(indexOfSectionWith(book, deepText) > 0);

    // Contents order: the last chapter closes the text, only the notes may follow it.
    const qsizetype last = indexOfSectionWith(book, lastText);
    QVERIFY(last > 0);
    QVERIFY2(book.sections.at(last).path.startsWith(QLatin1String("chapters/part")),
             qPrintable(book.sections.at(last).path));
    for (qsizetype i = last + 1; i < book.sections.size(); ++i)
        QCOMPARE(book.sections.at(i).path, QStringLiteral("notes.html"));

    // Sub-sections of the contents point back into pages already listed: no page twice.
    QSet<QString> paths;
    for (const BookSection& section : std::as_const(book.sections)) {
        QVERIFY2(!section.path.startsWith(QLatin1Char('/')), qPrintable(section.path));
        QVERIFY2(!paths.contains(section.path), qPrintable(section.path));
        paths.insert(section.path);
        QVERIFY2(!section.html.contains(QChar(QChar::ReplacementCharacter)), qPrintable(section.path));
    }

    // Resources keep their raw bytes under their names without the leading slash.
    const QList<QPair<QString, QByteArray>> signatures = {
        {QStringLiteral(".jpg"), QByteArray("\xff\xd8\xff")},
        {QStringLiteral(".png"), QByteArray("\x89PNG")},
        {QStringLiteral(".gif"), QByteArray("GIF8")},
    };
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
    QTest::addColumn<bool>("mayOpen");

    const QString kestrel = fixture(QStringLiteral("chm/kestrel-handbook-utf8.chm"));
    QTest::newRow("random bytes") << fixture(QStringLiteral("malformed/random-bytes.chm")) << qint64(-1) << false;
    QTest::newRow("truncated header") << fixture(QStringLiteral("malformed/truncated-header.chm")) << qint64(-1)
                                      << false;
    QTest::newRow("truncated middle") << fixture(QStringLiteral("malformed/truncated-middle.chm")) << qint64(-1)
                                      << true;
    QTest::newRow("missing file") << fixture(QStringLiteral("chm/no-such-book.chm")) << qint64(-1) << false;
    QTest::newRow("a folder") << fixture(QStringLiteral("chm")) << qint64(-1) << false;
    QTest::newRow("empty file") << kestrel << qint64(0) << false;
    QTest::newRow("cut after the header") << kestrel << qint64(0x60) << false;
    QTest::newRow("cut in the directory") << kestrel << qint64(0x1100) << true;
    QTest::newRow("cut early in the content") << kestrel << qint64(20000) << true;
    QTest::newRow("cut near the end") << kestrel << qint64(146000) << true;
}

void TestChmReader::survivesBrokenFiles()
{
    QFETCH(QString, file);
    QFETCH(qint64, keepBytes);
    QFETCH(bool, mayOpen);

    QTemporaryDir scratch;
    QString path = file;
    if (keepBytes >= 0) {
        QVERIFY(scratch.isValid());
        QFile source(file);
        QVERIFY(source.open(QIODevice::ReadOnly));
        path = scratch.filePath(QStringLiteral("cut.chm"));
        QFile cut(path);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        QCOMPARE(cut.write(source.read(keepBytes)), keepBytes);
    }

    BookContent book;
    book.properties.insert(QStringLiteral("doc.title"), QStringLiteral("left over from an earlier book"));
    const LoadStatus status = ChmReader::read(path, book);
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
    } else {
        QVERIFY(book.sections.isEmpty());
        QVERIFY(book.resources.isEmpty());
        QVERIFY(book.properties.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestChmReader)
#include "tst_chmreader.moc"

#include <QtTest>

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <QTextBlock>

#include "BookContent.h"
#include "SectionDocument.h"

namespace {

QByteArray pngBytes(QColor colour)
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

int deepestTable(const QString& html)
{
    static const QRegularExpression tag(QStringLiteral("<(/?)table\\b"), QRegularExpression::CaseInsensitiveOption);
    int depth = 0;
    int deepest = 0;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        depth += it.next().capturedLength(1) ? -1 : 1;
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

}  // namespace

class TestSectionDocument : public QObject {
    Q_OBJECT
private slots:
    void prepareHtml_data();
    void prepareHtml();
    void emptyAnchorsKeepTheirTargets();
    void deepTablesAreFlattened();
    void resourcesAreFoundAsHelpFilesNameThem();
};

void TestSectionDocument::prepareHtml_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    QTest::newRow("xml prolog") << "<?xml version=\"1.0\"?><html><body>x</body></html>"
                                << "<html><body>x</body></html>";
    QTest::newRow("svg cover") << "<div><svg width=\"100%\"><image xlink:href=\"cover.jpg\"/></svg></div>"
                               << "<div><img src=\"cover.jpg\"/></div>";
    QTest::newRow("empty anchor before a paragraph") << "<a id=\"n1\"></a><p>Note</p>" << "<p><a id=\"n1\"></a>Note</p>";
    QTest::newRow("two empty anchors") << "<a id=\"a\"></a><a name=\"b\"></a><h2>T</h2>"
                                       << "<h2><a id=\"a\"></a><a name=\"b\"></a>T</h2>";
    QTest::newRow("anchor before text stays") << "<a id=\"x\"></a>text" << "<a id=\"x\"></a>text";
    QTest::newRow("backslashes in addresses") << "<img src=\"..\\images\\a.gif\"><a href='sub\\p.htm#x'>p</a>"
                                              << "<img src=\"../images/a.gif\"><a href='sub/p.htm#x'>p</a>";
    QTest::newRow("backslash in text stays") << "<p>C:\\books</p>" << "<p>C:\\books</p>";
}

void TestSectionDocument::prepareHtml()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    QCOMPARE(SectionDocument::prepareHtml(html), expected);
}

void TestSectionDocument::emptyAnchorsKeepTheirTargets()
{
    BookContent book;
    SectionDocument doc(book, QStringLiteral("part00000.html"));
    doc.load(QStringLiteral("<p>text</p><a id=\"0000273545\"></a><p>The note.</p>"));
    QStringList names;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            names += it.fragment().charFormat().anchorNames();
    }
    QVERIFY(names.contains("0000273545"));
}

void TestSectionDocument::deepTablesAreFlattened()
{
    QString html = QStringLiteral("innermost");
    for (int i = 0; i < 20; ++i)
        html = QStringLiteral("<table><tr><td>level %1 ").arg(i) + html + QStringLiteral("</td></tr></table>");
    const QString flat = SectionDocument::flattenDeepTables(html);
    QCOMPARE(deepestTable(flat), SectionDocument::kMaxTableDepth);
    QCOMPARE(flat.count(QStringLiteral("<table>")), flat.count(QStringLiteral("</table>")));
    QVERIFY(flat.contains("innermost"));
    QVERIFY(flat.contains("level 0 ") && flat.contains("level 19 "));
    // Ordinary tables are left as they are.
    const QString shallow = QStringLiteral("<table><tr><td><table><tr><td>x</td></tr></table></td></tr></table>");
    QCOMPARE(SectionDocument::flattenDeepTables(shallow), shallow);

    BookContent book;
    SectionDocument doc(book, QStringLiteral("deep.html"));
    doc.load(html);
    doc.setTextWidth(600);
    QVERIFY(doc.toPlainText().contains("innermost"));
}

void TestSectionDocument::resourcesAreFoundAsHelpFilesNameThem()
{
    BookContent book;
    book.resources.insert(QStringLiteral("images/Logo.GIF"), pngBytes(Qt::red));
    book.resources.insert(QStringLiteral("pics/exact name.png"), pngBytes(Qt::blue));
    SectionDocument doc(book, QStringLiteral("pages/intro.htm"));
    doc.load(QStringLiteral("<p><img src=\"..\\IMAGES\\logo.gif\"> <img src=\"../pics/exact%20name.png\"></p>"));
    QList<QColor> colours;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QImage image = doc.resource(QTextDocument::ImageResource, QUrl(format.toImageFormat().name())).value<QImage>();
            QVERIFY2(!image.isNull(), qPrintable(format.toImageFormat().name()));
            colours.append(image.pixelColor(0, 0));
        }
    }
    QCOMPARE(colours, (QList<QColor>{QColor(Qt::red), QColor(Qt::blue)}));
    QVERIFY(!book.resource(QStringLiteral("images/missing.gif")));
}

QTEST_MAIN(TestSectionDocument)
#include "tst_sectiondocument.moc"

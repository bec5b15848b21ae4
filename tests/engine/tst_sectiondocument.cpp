/*
 * Loads small HTML sections, and one chapter of a sample book, into SectionDocument and inspects
 * the resulting Qt text blocks, fragments and formats. The tests follow one order: fill a
 * BookContent with resources, call prepareForLayout() where there are some, build the document
 * with the section's path, set the font if sizes matter, then load the markup. What is checked is
 * what a reader would see: pictures found and scaled, long lines wrapped, and alignment and
 * indents as the style sheets ask.
 */
#include <QtTest>

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QImage>
#include <QTextBlock>
#include <QTextLayout>

#include "BookContent.h"
#include "HtmlSplitter.h"
#include "LVDocView.h"
#include "SectionDocument.h"
#include "SectionLayout.h"
#include "TestBooks.h"

namespace {

// Makes a PNG in memory that is one colour throughout. PNG is lossless, so reading a single pixel
// later is enough to tell which picture was found.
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

// Passes the markup through the splitter and keeps the first section alone, so the tests' markup
// has to be short enough to matter only there.
QByteArray prepared(const QByteArray& html)
{
    return HtmlSplitter::split(html).first().html;
}

}  // namespace

class TestSectionDocument : public QObject {
    Q_OBJECT
private slots:
    void resourcesAreFoundAsHelpFilesNameThem();
    void preformattedLinesWrap();
    void picturesFitTheScreen_data();
    void picturesFitTheScreen();
    void theBooksStyleSheetsSetItsParagraphs();
    void styleThatQtMisreadsIsMended_data();
    void styleThatQtMisreadsIsMended();
};

void TestSectionDocument::resourcesAreFoundAsHelpFilesNameThem()
{
    BookContent book;
    book.resources.insert(QStringLiteral("images/Logo.GIF"), pngBytes(Qt::red));
    book.resources.insert(QStringLiteral("pics/exact name.png"), pngBytes(Qt::blue));
    book.prepareForLayout();
    // The section lies in "pages", so a reference starting with ".." has to be resolved from that
    // folder to reach "images" and "pics" at the top.
    SectionDocument doc(book, QStringLiteral("pages/intro.htm"));
    // The first reference differs from its key in slashes and letter case, the second by a
    // percent-encoded space; both have to lead to the stored names.
    doc.load(prepared("<p><img src=\"..\\IMAGES\\logo.gif\"> <img src=\"../pics/exact%20name.png\"></p>"));
    QList<QColor> colours;
    // Qt keeps an inline picture as a text fragment with an image format, so the pictures are
    // reached by walking blocks and then fragments, in reading order.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QImage image =
                doc.resource(QTextDocument::ImageResource, QUrl(format.toImageFormat().name())).value<QImage>();
            QVERIFY2(!image.isNull(), qPrintable(format.toImageFormat().name()));
            colours.append(image.pixelColor(0, 0));
        }
    }
    // Colour and order together show that each reference found its own picture and not merely some
    // picture.
    QCOMPARE(colours, (QList<QColor>{QColor(Qt::red), QColor(Qt::blue)}));
    QVERIFY(!book.resource(QStringLiteral("images/missing.gif")));
}

void TestSectionDocument::preformattedLinesWrap()
{
    // A line of a <pre> block longer than the text width ran off the right edge.
    BookContent book;
    SectionDocument doc(book, QStringLiteral("p.html"));
    doc.load(prepared("<pre>" + QByteArray("word ").repeated(200) + "\nshort</pre>"));
    doc.setTextWidth(300);
    // Asking for the document's size makes Qt finish the layout; the line counts read below depend
    // on that.
    QVERIFY(doc.documentLayout()->documentSize().height() > 0);
    const QTextBlock block = doc.begin();
    // The first block is the long line, 200 words or 1000 characters, which cannot fit in 300
    // pixels without wrapping. The widths below may reach 301 to leave a pixel for rounding.
    QVERIFY(block.layout()->lineCount() > 10);
    for (int i = 0; i < block.layout()->lineCount(); ++i)
        QVERIFY(block.layout()->lineAt(i).naturalTextWidth() <= 301);
}

void TestSectionDocument::picturesFitTheScreen_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("room");
    QTest::addColumn<QSize>("shown");
    // The smaller of the two ratios decides. Here 750 / 3000 is 0.25, so the width becomes 100; in
    // the next row 600 / 1200 is 0.5, so the height becomes 150. A picture that already fits is
    // not enlarged.
    QTest::newRow("tall: fitted to the height") << QSize(400, 3000) << QSize(600, 750) << QSize(100, 750);
    QTest::newRow("wide: fitted to the width") << QSize(1200, 300) << QSize(600, 750) << QSize(600, 150);
    QTest::newRow("small: as it is") << QSize(200, 100) << QSize(600, 750) << QSize(200, 100);
}

void TestSectionDocument::picturesFitTheScreen()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, room);
    QFETCH(QSize, shown);
    QImage image(picture, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    BookContent book;
    book.resources.insert(QStringLiteral("pic.png"), bytes);
    book.prepareForLayout();
    SectionDocument doc(book, QStringLiteral("p.html"));
    doc.load(prepared("<p><img src=\"pic.png\"/></p>"));
    // Called after load(), because it works on the picture formats that loading has put into the
    // document.
    doc.fitImages(room.width(), room.height());
    // Stays without a width or height if no picture turns up, so the comparison below fails in
    // that case too.
    QTextImageFormat format;
    for (auto it = doc.begin().begin(); !it.atEnd(); ++it) {
        if (it.fragment().charFormat().isImageFormat())
            format = it.fragment().charFormat().toImageFormat();
    }
    QCOMPARE(QSize(qRound(format.width()), qRound(format.height())), shown);
}

void TestSectionDocument::theBooksStyleSheetsSetItsParagraphs()
{
    // The KF8 sample's style sheet (a resource its parts link to) asks for justified paragraphs
    // indented by 1.2em ("calibre6"), justified first paragraphs without indent ("first"),
    // centred captions and bold headings 1.41667em high ("calibre3").
    BookContent book;
    QCOMPARE(LVDocView::ReadBook(TestBooks::fixture(QStringLiteral("azw/lantern-ledger-kf8.azw")), book),
             LoadStatus::Ok);
    // The chapter is found by its words, so the test does not depend on how many sections come
    // before it.
    const auto chapter = std::find_if(book.sections.cbegin(), book.sections.cend(), [](const BookSection& s) {
        return s.visibleText().contains("The log was kept in italic copperplate");
    });
    QVERIFY(chapter != book.sections.cend());
    constexpr int fontPx = 20;
    SectionDocument doc(book, chapter->path);
    // The font is set before loading because lengths in em are resolved against it: 1.2em at 20
    // pixels is an indent of 24.
    doc.setDefaultFont(SectionLayout::bodyFont(fontPx));
    doc.load(chapter->layoutMarkup());
    struct Expected {
        const char* start;
        Qt::Alignment alignment;
        qreal indent;
    };
    const Expected expected[] = {
        {"The log was kept", Qt::AlignJustify, 0},
        {"Figure 1. The harbour at dusk", Qt::AlignHCenter, 0},
        {"November The operator", Qt::AlignJustify, 1.2 * fontPx},
    };
    int found = 0;
    int indented = 0;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        // Soft hyphens inside words would keep startsWith() from matching the plain text.
        const QString text = block.text().remove(QChar(0x00AD));
        if (text.startsWith(QLatin1String("Chapter 1."))) {
            QVERIFY(block.charFormat().fontWeight() >= QFont::Bold ||
                    block.begin().fragment().charFormat().fontWeight() >= QFont::Bold);
            const QFont font = block.begin().fragment().charFormat().font();
            // QFont gives -1 as the pixel size when the size was set in points; dividing by 0.75
            // turns points into pixels at 96 dots per inch. The heading should come to 1.41667 *
            // 20, about 28.3, give or take 1.5.
            const qreal size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() / 0.75;
            QVERIFY2(qAbs(size - 1.41667 * fontPx) < 1.5, qPrintable(QString::number(size)));
        }
        for (const Expected& e : expected) {
            if (!text.startsWith(QLatin1String(e.start)))
                continue;
            ++found;
            QCOMPARE(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask, e.alignment);
            QCOMPARE(block.blockFormat().textIndent(), e.indent);
        }
        // Counts the blocks that are both justified and indented by 24 pixels, to be compared with
        // the number of "calibre6" paragraphs in the markup.
        if (block.blockFormat().alignment() & Qt::AlignJustify && block.blockFormat().textIndent() == 1.2 * fontPx)
            ++indented;
    }
    // Without this count a paragraph that never appeared would go unnoticed, since the checks in
    // the loop run only on a match.
    QCOMPARE(found, 3);
    // The chapter's body: "calibre6" paragraphs, all of them (six in this part).
    QCOMPARE(indented, int(QByteArray(chapter->layoutMarkup()).count("class=\"calibre6\"")));
}

void TestSectionDocument::styleThatQtMisreadsIsMended_data()
{
    QTest::addColumn<QByteArray>("css");
    QTest::addColumn<QByteArray>("paragraph");
    QTest::addColumn<int>("alignment");
    // In pixels for a 20-pixel body font: 2em is 40, 1.5em is 30, and 12pt is 12 / 0.75 = 16. A
    // percentage is expected to give no indent.
    QTest::addColumn<qreal>("indent");
    const int left = Qt::AlignLeft;
    const int justify = Qt::AlignJustify;
    const int centre = Qt::AlignHCenter;
    QTest::newRow("justify") << QByteArray(".j { text-align: justify }") << QByteArray("<p class=\"j\">") << justify << 0.0;
    // Both rules match this paragraph; the second is later and more specific, so centring has to
    // win over justification.
    QTest::newRow("a later rule centres") << QByteArray(".j { text-align: justify } p.c { text-align: center }")
                                          << QByteArray("<p class=\"j c\">") << centre << 0.0;
    QTest::newRow("justified by the body") << QByteArray("body { text-align: justify }") << QByteArray("<p>") << justify
                                           << 0.0;
    // The align attribute in the markup is expected to hold against the class rule.
    QTest::newRow("the markup centres") << QByteArray(".j { text-align: justify }")
                                        << QByteArray("<p class=\"j\" align=\"center\">") << centre << 0.0;
    QTest::newRow("style attribute") << QByteArray() << QByteArray("<p style=\"text-align: justify; text-indent: 2em\">")
                                     << justify << 40.0;
    QTest::newRow("indent in em") << QByteArray("p { text-indent: 1.5em }") << QByteArray("<p>") << left << 30.0;
    QTest::newRow("indent in points") << QByteArray("p { text-indent: 12pt }") << QByteArray("<p>") << left << 16.0;
    QTest::newRow("indent in pixels") << QByteArray("p { text-indent: 7px }") << QByteArray("<p>") << left << 7.0;
    QTest::newRow("indent in percent: none") << QByteArray("p { text-indent: 5% }") << QByteArray("<p>") << left << 0.0;
    QTest::newRow("no indent") << QByteArray("p { text-indent: 1em } p.n { text-indent: 0 }")
                               << QByteArray("<p class=\"n\">") << left << 0.0;
}

void TestSectionDocument::styleThatQtMisreadsIsMended()
{
    QFETCH(QByteArray, css);
    QFETCH(QByteArray, paragraph);
    QFETCH(int, alignment);
    QFETCH(qreal, indent);
    // Linked, as KF8 and EPUB books do, and in the head.
    for (const bool linked : {true, false}) {
        BookContent book;
        book.resources.insert(QStringLiteral("style.css"), css);
        book.prepareForLayout();
        SectionDocument doc(book, QStringLiteral("p.html"));
        doc.setDefaultFont(SectionLayout::bodyFont(20));
        const QByteArray head = linked ? "<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>"
                                       : "<style>" + css + "</style>";
        doc.load(prepared("<html><head>" + head + "</head><body>" + paragraph + "Text</p></body></html>"));
        // The body holds a single paragraph, so the first block is the one under test.
        const QTextBlockFormat format = doc.begin().blockFormat();
        QCOMPARE(int(format.alignment() & Qt::AlignHorizontal_Mask), alignment);
        QCOMPARE(format.textIndent(), indent);
    }
}

QTEST_MAIN(TestSectionDocument)
#include "tst_sectiondocument.moc"

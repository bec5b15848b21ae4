#include <QtTest>

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QImage>
#include <QTextBlock>
#include <QTextLayout>

#include "BookContent.h"
#include "HtmlSplitter.h"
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
};

void TestSectionDocument::resourcesAreFoundAsHelpFilesNameThem()
{
    BookContent book;
    book.resources.insert(QStringLiteral("images/Logo.GIF"), pngBytes(Qt::red));
    book.resources.insert(QStringLiteral("pics/exact name.png"), pngBytes(Qt::blue));
    book.prepareForLayout();
    SectionDocument doc(book, QStringLiteral("pages/intro.htm"));
    doc.load(prepared("<p><img src=\"..\\IMAGES\\logo.gif\"> <img src=\"../pics/exact%20name.png\"></p>"));
    QList<QColor> colours;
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
    QVERIFY(doc.documentLayout()->documentSize().height() > 0);
    const QTextBlock block = doc.begin();
    QVERIFY(block.layout()->lineCount() > 10);
    for (int i = 0; i < block.layout()->lineCount(); ++i)
        QVERIFY(block.layout()->lineAt(i).naturalTextWidth() <= 301);
}

void TestSectionDocument::picturesFitTheScreen_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("room");
    QTest::addColumn<QSize>("shown");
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
    doc.fitImages(room.width(), room.height());
    QTextImageFormat format;
    for (auto it = doc.begin().begin(); !it.atEnd(); ++it) {
        if (it.fragment().charFormat().isImageFormat())
            format = it.fragment().charFormat().toImageFormat();
    }
    QCOMPARE(QSize(qRound(format.width()), qRound(format.height())), shown);
}

QTEST_MAIN(TestSectionDocument)
#include "tst_sectiondocument.moc"

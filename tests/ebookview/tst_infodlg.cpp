/*
 * Runs the ebook view's information command against books of several formats and checks the dialog
 * it shows. For each test, init() builds a fresh document and view, open() loads a book into them,
 * and runInformationCommand() sends the command and returns what the dialog held. Because the
 * dialog is modal, a zero-delay timer is started before the command and does its reading and
 * closing from within the dialog's event loop. The results come back as plain values in a
 * ShownInfo, so the comparisons run after the dialog has closed.
 */
#include <QtTest>

#include <QTemporaryDir>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "CFolianDoc.h"
#include "CFolianView.h"
#include "CommandId.h"
#include "LVDocView.h"
#include "OpenAndWait.h"
#include "TempSettings.h"
#include "TestBooks.h"
#include "UserMessage.h"
#include "WorkFolders.h"

using TestBooks::fixture;

namespace {

// The document's host for these tests: it reports a pane view for the Ebook kind alone and answers
// false to every request to create one, so the view under test is the one init() makes itself.
class PaneHost : public ViewHost {
public:
    bool hasPaneView(ViewKind kind) const override { return kind == ViewKind::Ebook; }
    bool createPaneView(ViewKind) override { return false; }
};

// Serves both as the texts to look up in the dialog and as the keys of ShownInfo::fields. The
// lookup compares whole strings, so a label changed in the dialog has to be changed here and in
// the tests that read the field by name.
const QStringList kLabels{"Title", "Authors", "Publisher", "Publication year", "IBSN", "Contributor", "Rights"};

// Expected by the table rows for the Lantern books and by the scrolling test, which also needs it
// to be too long for its field: a shorter text would fail the width check there.
const QString kLanternRights =
    QStringLiteral("Copyright © 2019 Margaret Ellison and Tomás Ruiz-Ortega. Licensed CC BY-SA 4.0.");

enum class CloseBy { OkButton, Escape, Enter };

// What the information command showed, read off the dialog's widgets while it was open.
struct ShownInfo {
    // Stays false, with the other members at their defaults, when the command brought up no modal
    // dialog.
    bool shown = false;
    QString caption;
    // A label without a field gets no entry, and value() then returns an empty string, just as for
    // a field that is empty. notReadOnly is what tells the two apart.
    QHash<QString, QString> fields;  // by label
    QStringList notReadOnly;         // labels whose field is missing, editable or not a single line
    bool okHasFocus = false;
    bool typingChangedAField = false;
    bool closed = false;
};

// The field a label names, as a user (or a screen reader) finds it.
QLineEdit* fieldLabelled(QDialog* dialog, const QString& text)
{
    // The first label with exactly this text decides: its buddy is returned, or null if the buddy
    // is missing or is not a QLineEdit. The accessible names below are tried only when no label
    // has the text.
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->text() == text)
            return qobject_cast<QLineEdit*>(label->buddy());
    }
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
        if (edit->accessibleName() == text)
            return edit;
    }
    return nullptr;
}

// Compares the whole text, so a button whose text carries an ampersand for a shortcut is not found
// under its plain name. Returns null when nothing matches.
QPushButton* buttonNamed(QDialog* dialog, const QString& text)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

}  // namespace

class TestInfoDlg : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void showsTheBooksInformation_data();
    void showsTheBooksInformation();
    void showsTheBookOpenNow();
    void withoutBookNothingIsShown();
    void closes_data();
    void closes();
    void fieldsAreReadOnlyAndLongValuesScroll();
    void valuesEndAtTheirFirstZero();

private:
    // First: the settings are the suite's own before anything reads them.
    TempSettings m_settings;
    void open(const QString& file);
    // Sends the information command to the view and reads the dialog it shows.
    ShownInfo runInformationCommand(CloseBy closeBy = CloseBy::OkButton);

    // One folder for the whole run, shared by the tests and removed when the test object is
    // destroyed.
    QTemporaryDir m_data;
    std::unique_ptr<CFolianDoc> m_doc;
    std::unique_ptr<CFolianView> m_view;
    PaneHost m_host;
};

void TestInfoDlg::init()
{
    // Each test opens its books as for the first time.
    TempSettings::forgetReadingPlaces();
    // A message reported through UserMessage during a test counts as a failure. QFAIL returns from
    // the lambda only, so the code that raised the message carries on afterwards.
    UserMessage::setHandler([](const QString& text) { QFAIL(qPrintable("unexpected message: " + text)); });
    // The LIT converters lie in the build folder; their work folder goes to a folder of this run.
    WorkFolders::setProgramFolder(QStringLiteral(PAGORA_PROGRAM_DIR));
    WorkFolders::setApplicationDataFolder(m_data.path());
    m_doc = std::make_unique<CFolianDoc>();
    m_doc->setViewHost(&m_host);
    m_view = std::make_unique<CFolianView>(m_doc.get());
    m_view->resize(800, 600);
    m_view->show();
    // The tests look at focus, visibility and field widths, which are only meaningful once the
    // window is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_view->OnInitialUpdate();
}

void TestInfoDlg::cleanup()
{
    // The view was given a plain pointer to the document, so it has to go first. Emptying both
    // here also means they are gone before m_host, whose address the document received and which
    // is declared after them.
    m_view.reset();
    m_doc.reset();
    UserMessage::setHandler({});
}

// May be called repeatedly in one test: the same document and view then go from book to book.
// OnInitialUpdate() is called again after each load, since the call in init() ran when no book was
// open.
void TestInfoDlg::open(const QString& file)
{
    QVERIFY(openAndWait(*m_doc, fixture(file)));
    m_view->OnInitialUpdate();
}

ShownInfo TestInfoDlg::runInformationCommand(CloseBy closeBy)
{
    ShownInfo info;
    // The dialog is modal: it is read and closed from inside its own event loop.
    QTimer look;
    look.setSingleShot(true);
    // Captures info by reference, which works because the lambda runs while onCommand() is still
    // on the stack below. If the timer fires with no modal dialog up, info keeps its defaults.
    connect(&look, &QTimer::timeout, this, [&info, closeBy] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        info.shown = true;
        info.caption = dialog->windowTitle();
        QPushButton* ok = buttonNamed(dialog, QStringLiteral("OK"));
        // Read before any key is sent, so it records where the dialog itself put the focus.
        info.okHasFocus = ok && dialog->focusWidget() == ok;
        for (const QString& label : kLabels) {
            QLineEdit* edit = fieldLabelled(dialog, label);
            // A label goes on the list when its field is missing as well as when it is editable,
            // so an empty list proves that all of kLabels were found and are read-only.
            if (!edit || !edit->isReadOnly())
                info.notReadOnly.append(label);
            if (!edit)
                continue;
            info.fields.insert(label, edit->text());
            const QString before = edit->text();
            QTest::keyClicks(edit, QStringLiteral("typed"));
            QTest::keyClick(edit, Qt::Key_Backspace);
            if (edit->text() != before)
                info.typingChangedAField = true;
        }
        // The two keys go to the dialog itself, not to a button: QDialog rejects on Escape, and on
        // Return it clicks its default button. The Enter case therefore depends on the dialog
        // having one.
        switch (closeBy) {
            case CloseBy::OkButton:
                if (ok)
                    QTest::mouseClick(ok, Qt::LeftButton);
                break;
            case CloseBy::Escape:
                QTest::keyClick(dialog, Qt::Key_Escape);
                break;
            case CloseBy::Enter:
                QTest::keyClick(dialog, Qt::Key_Return);
                break;
        }
        // Taken before the fallback below, so a dialog that had to be rejected by force is still
        // reported as not closed.
        info.closed = !dialog->isVisible();
        // Never leave the test waiting inside a dialog that did not close.
        if (dialog->isVisible())
            dialog->reject();
    });
    // A delay of 0 fires as soon as an event loop runs, which is the dialog's own loop once
    // onCommand() has opened it. The timer must be started first, because onCommand() does not
    // return until the dialog is closed.
    look.start(0);
    m_view->onCommand(ID_BOOK_INFO);
    // A command that showed no dialog returned without running the look.
    look.stop();
    return info;
}

void TestInfoDlg::showsTheBooksInformation_data()
{
    // Each row has to stream its values in the order of these columns, while the test fetches them
    // by name. An expected value of "" means the field must be empty; only a null QString() in the
    // authors column means it is not compared.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("authors");  // not compared where the books' notes leave it open
    QTest::addColumn<QString>("publisher");
    QTest::addColumn<QString>("isbn");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("contributor");
    QTest::addColumn<QString>("rights");

    const QString lantern = QStringLiteral("The Lantern Ledger");
    const QString lanternAuthors = QStringLiteral("Margaret Ellison & Tomás Ruiz-Ortega");
    // Five files of the same book in different MOBI and AZW forms have to give identical values;
    // the path doubles as the row's name. The date is expected as stored, so "Publication year"
    // shows 2019-03-14T00:00:00+00:00 and not just 2019.
    for (const char* file :
         {"mobi/lantern-ledger-mobi6.mobi", "mobi/lantern-ledger-kf8.mobi", "mobi/lantern-ledger-joint.mobi",
          "azw/lantern-ledger-mobi6.azw", "azw/lantern-ledger-kf8.azw"}) {
        QTest::newRow(file) << file << lantern << lanternAuthors << "Harbour Light Press"
                            << "9780306406157"
                            << "2019-03-14T00:00:00+00:00"
                            << "Ingrid Solberg" << kLanternRights;
    }
    const QString weather = QStringLiteral("A Small Book of Weather");
    const QString weatherAuthors = QStringLiteral("Alice Norberg & Ben Castell");
    QTest::newRow("small weather") << "mobi/small-weather-calibre.mobi" << weather << weatherAuthors << "Tideway Books"
                                   << "9781861972712"
                                   << "2008-11-02T00:00:00+00:00"
                                   << "calibre (6.13.0) [http://calibre-ebook.com]"
                                   << "";
    QTest::newRow("Cyrillic") << "mobi/mayak-cyrillic-mobi6.mobi" << QStringLiteral("Записки смотрителя маяка")
                              << QStringLiteral("Анна Петрова & Иван Сидоров")
                              << QStringLiteral("Издательство «Северный берег»") << "9785932860991"
                              << "2021-06-01T00:00:00+00:00" << QStringLiteral("Мария Лебедева")
                              << QStringLiteral("© 2021 Анна Петрова, Иван Сидоров. Все права защищены.");
    QTest::newRow("two publishers: the second")
        << "exth/handmade-two-publishers.mobi" << weather << weatherAuthors << "Second Publisher Wins Ltd"
        << "9781861972712"
        << "2008-11-02"
        << "Hand-made EXTH: two publishers"
        << "Rights: hand-made test file";
    // An EXTH record's length includes its 8-byte header, so a length of 8 means a record without
    // data. The contributor and rights expected here show that reading goes on with the records
    // after it.
    QTest::newRow("record of length 8") << "exth/handmade-exth-len8.mobi" << weather << weatherAuthors
                                        << "Tideway Books"
                                        << "9781861972712"
                                        << "2008-11-02"
                                        << "Contributor After Empty Record"
                                        << "Rights after an 8-byte record";
    // 12 bytes are the 8-byte header and 4 bytes of data. The publisher, contributor and rights
    // behind that record must still be found.
    QTest::newRow("cover offset of 12 bytes")
        << "exth/handmade-201-len12-then-more.mobi" << weather << weatherAuthors << "Publisher After Cover Offset"
        << "9781861972712"
        << "2008-11-02"
        << "Contributor After 201"
        << "Rights After 202";
    // The title is still expected although the other compared fields stay empty; the null
    // QString() leaves the authors out of the comparison.
    QTest::newRow("EXTH flag clear") << "exth/handmade-exth-flag-clear.mobi" << weather << QString() << ""
                                     << ""
                                     << ""
                                     << ""
                                     << "";
    // What was read before the overrunning record is kept, here up to the publisher and the date,
    // while contributor and rights stay empty.
    QTest::newRow("record past the end of the file")
        << "exth/handmade-exth-past-eof.mobi" << weather << weatherAuthors << "Publisher Before Overrun"
        << "9781861972712"
        << "2008-11-02"
        << ""
        << "";
    // A LIT book shows what the converter wrote into the MOBI it made of it.
    QTest::newRow("LIT") << "lit/The Lantern Ledger.lit"
                         << "The Lantern Ledger" << QStringLiteral("Margaret Ellison & Tomás Ruiz-Ortega")
                         << "Harbour Light Press"
                         << "9780306406157"
                         << "2019-03-14T00:00:00+00:00"
                         << "calibre (6.13.0) [http://calibre-ebook.com]"
                         << QStringLiteral(
                                "Copyright © 2019 Margaret Ellison and Tomás Ruiz-Ortega. Licensed CC BY-SA 4.0.");
    // An EPUB book shows its package's metadata as stored there.
    QTest::newRow("EPUB") << "epub/lantern-ledger.epub" << lantern << lanternAuthors << "Harbour Light Press"
                          << "9780306406157"
                          << "2019-03-14"
                          << "" << kLanternRights;
    QTest::newRow("EPUB, Cyrillic") << "epub/mayak-zapiski.epub" << QStringLiteral("Записки смотрителя маяка")
                                    << QStringLiteral("Анна Петрова & Иван Сидоров")
                                    << QStringLiteral("Издательство «Северный берег»") << "9785932860991"
                                    << "2021-06-01"
                                    << "" << QStringLiteral("© 2021 Анна Петрова, Иван Сидоров. Все права защищены.");
    QTest::newRow("EPUB, no rights") << "epub/small-weather.epub" << weather << weatherAuthors << "Tideway Books"
                                     << "9781861972712"
                                     << "2008-11-02"
                                     << ""
                                     << "";
    QTest::newRow("CHM") << "chm/kestrel-handbook-utf8.chm"
                         << "Kestrel Point Handbook" << QString() << ""
                         << ""
                         << ""
                         << ""
                         << "";
}

void TestInfoDlg::showsTheBooksInformation()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, authors);
    QFETCH(QString, publisher);
    QFETCH(QString, isbn);
    QFETCH(QString, date);
    QFETCH(QString, contributor);
    QFETCH(QString, rights);

    open(file);
    const ShownInfo info = runInformationCommand();
    QVERIFY(info.shown);
    // Checked before the values: a field that was not found would otherwise pass as an empty one
    // in rows that expect "".
    QCOMPARE(info.notReadOnly, QStringList());
    QCOMPARE(info.fields.value("Title"), title);
    if (!authors.isNull()) {
        QCOMPARE(info.fields.value("Authors"), authors);
    }
    QCOMPARE(info.fields.value("Publisher"), publisher);
    QCOMPARE(info.fields.value("IBSN"), isbn);
    QCOMPARE(info.fields.value("Publication year"), date);
    QCOMPARE(info.fields.value("Contributor"), contributor);
    QCOMPARE(info.fields.value("Rights"), rights);
    QVERIFY(info.closed);
}

void TestInfoDlg::showsTheBookOpenNow()
{
    // Books with many values alternate with books that have few, in one document and view. A value
    // left over from the book before would show up: after this one, the CHM book must have an
    // empty publisher and not "Second Publisher Wins Ltd".
    open("exth/handmade-two-publishers.mobi");
    ShownInfo info = runInformationCommand();
    QCOMPARE(info.fields.value("Publisher"), "Second Publisher Wins Ltd");
    QCOMPARE(info.fields.value("Rights"), "Rights: hand-made test file");

    open("chm/kestrel-handbook-utf8.chm");
    info = runInformationCommand();
    QCOMPARE(info.fields.value("Title"), "Kestrel Point Handbook");
    for (const char* label : {"Publisher", "Publication year", "IBSN", "Contributor", "Rights"})
        QCOMPARE(info.fields.value(label), QString());

    open("mobi/lantern-ledger-joint.mobi");
    info = runInformationCommand();
    QCOMPARE(info.fields.value("Title"), "The Lantern Ledger");
    QCOMPARE(info.fields.value("Publisher"), "Harbour Light Press");
    QCOMPARE(info.fields.value("IBSN"), "9780306406157");
    QCOMPARE(info.fields.value("Contributor"), "Ingrid Solberg");

    open("exth/handmade-exth-flag-clear.mobi");
    info = runInformationCommand();
    QCOMPARE(info.fields.value("Title"), "A Small Book of Weather");
    for (const char* label : {"Publisher", "Publication year", "IBSN", "Contributor", "Rights"})
        QCOMPARE(info.fields.value(label), QString());
}

void TestInfoDlg::withoutBookNothingIsShown()
{
    // The view accepts the command even with no book open, yet running it must do nothing visible.
    // A message instead of the dialog would fail too, through the handler set in init().
    QVERIFY(m_view->handlesCommand(ID_BOOK_INFO));
    const ShownInfo info = runInformationCommand();
    QVERIFY(!info.shown);
    QVERIFY(m_view->findChildren<QDialog*>().isEmpty());
}

void TestInfoDlg::closes_data()
{
    // The enum travels through the table as an int and is cast back in closes().
    QTest::addColumn<int>("closeBy");
    QTest::newRow("OK") << int(CloseBy::OkButton);
    QTest::newRow("Escape") << int(CloseBy::Escape);
    QTest::newRow("Enter") << int(CloseBy::Enter);
}

void TestInfoDlg::closes()
{
    QFETCH(int, closeBy);
    open("mobi/small-weather-calibre.mobi");
    const ShownInfo info = runInformationCommand(CloseBy(closeBy));
    QVERIFY(info.shown);
    QCOMPARE(info.caption, "Infomation");
    QVERIFY(info.okHasFocus);
    QVERIFY(info.closed);
    // The dialog lives only as long as its command.
    QVERIFY(m_view->findChildren<QDialog*>().isEmpty());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // The book is still there to be shown again.
    QCOMPARE(runInformationCommand().fields.value("Publisher"), "Tideway Books");
}

void TestInfoDlg::fieldsAreReadOnlyAndLongValuesScroll()
{
    open("mobi/lantern-ledger-mobi6.mobi");
    // Filled by the timer's lambda and checked after the command has returned. The cursor starts
    // at -1 so that an unread position cannot pass for the expected 0.
    struct {
        bool found = false;
        QString text;
        bool widerThanTheField = false;
        int cursor = -1;
        QString selected;
        QString afterDelete;
    } rights;
    QTimer look;
    look.setSingleShot(true);
    connect(&look, &QTimer::timeout, this, [&rights] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (QLineEdit* edit = fieldLabelled(dialog, "Rights")) {
            rights.found = true;
            rights.text = edit->text();
            rights.widerThanTheField = edit->fontMetrics().horizontalAdvance(edit->text()) > edit->width();
            // Read before the focus change and Ctrl+A, since selecting all moves the cursor.
            // QLineEdit leaves the cursor at the end after setText(), so 0 means the dialog has
            // moved it back to the start.
            rights.cursor = edit->cursorPosition();
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            rights.selected = edit->selectedText();
            // Sent while the whole text is selected: in an editable field this one key would empty
            // it.
            QTest::keyClick(edit, Qt::Key_Delete);
            rights.afterDelete = edit->text();
        }
        // Outside the check for the field, so the dialog is closed and onCommand() returns even
        // when the field was not found.
        dialog->reject();
    });
    look.start(0);
    m_view->onCommand(ID_BOOK_INFO);
    look.stop();

    QVERIFY(rights.found);
    // The whole text is there, wider than its field, which shows it from its beginning.
    QCOMPARE(rights.text, kLanternRights);
    QVERIFY(rights.widerThanTheField);
    QCOMPARE(rights.cursor, 0);
    // It can be selected (and so copied), but not changed.
    QCOMPARE(rights.selected, kLanternRights);
    QCOMPARE(rights.afterDelete, kLanternRights);
}

void TestInfoDlg::valuesEndAtTheirFirstZero()
{
    open("mobi/small-weather-calibre.mobi");
    // Replaces the publisher in the open book's properties with 13 characters, a zero and more
    // text. Adding the zero as a QChar keeps it inside the string, where a zero in a plain literal
    // would end it. The dialog must show just the 13 characters before it.
    m_doc->docView()->setProp("doc.publisher", QStringLiteral("Tideway Books") + QChar(u'\0') + "and what follows");
    QCOMPARE(runInformationCommand().fields.value("Publisher"), "Tideway Books");
}

// Supplies a main() with a QApplication, which the widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in a .cpp and not in a header.
QTEST_MAIN(TestInfoDlg)
#include "tst_infodlg.moc"

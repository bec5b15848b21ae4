/*
 * Runs real /bin/sleep processes through a ToolRunner that a ToolProgress watches, and checks the
 * application from outside: override cursor, typed keys, dialog. Each test builds its own pair and
 * calls watch() before starting the command. Sleep lengths set the timing: half a second to finish
 * by itself, longer where the run must be cut short.
 */
#include <QtTest>

#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>

#include "ToolProgress.h"
#include "ToolRunner.h"

// What the reader sees of a tool's run: held input, the wait cursor, the progress dialog.
class TestToolProgress : public QObject {
    Q_OBJECT
private slots:
    void holdsInputOffWhileRunning();
    void cancelFromTheProgressDialog();
    void aRunnerThatGoesReleasesTheWindow();
};

void TestToolProgress::holdsInputOffWhileRunning()
{
    QLineEdit edit;
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    ToolRunner runner;
    ToolProgress progress;
    progress.watch(&runner);
    QSignalSpy finished(&runner, &ToolRunner::finished);
    runner.RunCommandHidden("/bin/sleep", {"0.5"});
    // overrideCursor() is null when no override is set; the arrow stands in, so the comparison
    // fails instead of dereferencing null.
    QCOMPARE(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor,
             Qt::WaitCursor);
    QTest::keyClicks(&edit, "held");
    QCOMPARE(edit.text(), QString());
    QVERIFY(finished.wait(10000));
    QVERIFY(!QApplication::overrideCursor());
    QTest::keyClicks(&edit, "taken");
    // Also proves the earlier keys were dropped, not queued: a late delivery would give
    // "heldtaken".
    QCOMPARE(edit.text(), QStringLiteral("taken"));
}


void TestToolProgress::cancelFromTheProgressDialog()
{
    ToolRunner runner;
    ToolProgress progress;
    progress.watch(&runner);
    runner.setProgressDelay(100);
    QSignalSpy finished(&runner, &ToolRunner::finished);
    QElapsedTimer clock;
    clock.start();
    runner.RunCommandHidden("/bin/sleep", {"30"});
    // A short run shows no dialog; a long one does, and its Cancel ends the tool.
    QVERIFY(!progress.progressDialog());
    QTRY_VERIFY(progress.progressDialog() && progress.progressDialog()->isVisible());
    auto* cancel = progress.progressDialog()->findChild<QPushButton*>();
    QVERIFY(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // wait() only sees signals emitted after it starts, so a finish that arrived during the click
    // is counted first.
    QVERIFY(finished.count() == 1 || finished.wait(5000));
    // Well under the 30 seconds of sleep, so the run cannot have ended by itself.
    QVERIFY(clock.elapsed() < 10000);
    const auto result = finished.first().first().value<ToolRunner::Result>();
    QVERIFY(result.started);
    QVERIFY(result.cancelled);
    QTRY_VERIFY(!progress.progressDialog());
}


void TestToolProgress::aRunnerThatGoesReleasesTheWindow()
{
    QLineEdit edit;
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    ToolProgress progress;
    {
        // The inner scope destroys the runner mid-sleep, while the ToolProgress declared outside
        // lives on.
        ToolRunner runner;
        progress.watch(&runner);
        runner.RunCommandHidden("/bin/sleep", {"5"});
        QVERIFY(QApplication::overrideCursor());
    }
    QVERIFY(!QApplication::overrideCursor());
    QTest::keyClicks(&edit, "taken");
    QCOMPARE(edit.text(), QStringLiteral("taken"));
}

QTEST_MAIN(TestToolProgress)
#include "tst_toolprogress.moc"

/*
 * Holds back the application's input while a watched runner works, through an event filter on the
 * application and an override cursor. begin puts both in place and end takes them away; m_runner
 * is non-null just while they are there, which keeps the two paired. The dialog comes later, from
 * showProgress, and its cancel signal goes straight to the runner.
 */
#include "ToolProgress.h"

#include "ToolRunner.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

bool isInputEvent(QEvent::Type type)
{
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
            return true;
        default:
            return false;
    }
}

}  // namespace

ToolProgress::ToolProgress(QObject* parent) : QObject(parent) {}

ToolProgress::~ToolProgress()
{
    // Filter and cursor belong to the whole application and must not outlast this object; with no
    // run shown this does nothing.
    end(m_runner);
}

void ToolProgress::watch(ToolRunner* runner)
{
    connect(runner, &ToolRunner::started, this, [this, runner] { begin(runner); });
    connect(runner, &ToolRunner::progressDue, this, [this, runner] { showProgress(runner); });
    connect(runner, &ToolRunner::finished, this, [this, runner] { end(runner); });
    // A runner that goes while its tool runs says nothing more.
    connect(runner, &QObject::destroyed, this, [this](QObject* gone) { end(gone); });
    // A run already under way sent its started signal before the connection existed.
    if (runner->isRunning())
        begin(runner);
}

void ToolProgress::begin(ToolRunner* runner)
{
    // Override cursors stack, so one is pushed only when no run is shown, to match the single
    // restore in end.
    if (!m_runner) {
        qApp->installEventFilter(this);
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    m_runner = runner;
}

void ToolProgress::showProgress(ToolRunner* runner)
{
    if (runner != m_runner || m_progress)
        return;
    auto* dialog = new QProgressDialog(QApplication::activeWindow());
    dialog->setWindowTitle(QStringLiteral("Pagora"));
    dialog->setLabelText(QStringLiteral("Opening the file..."));
    // An empty range gives a busy indicator instead of a percentage.
    dialog->setRange(0, 0);
    dialog->setMinimumDuration(0);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QProgressDialog::canceled, runner, &ToolRunner::cancel);
    m_progress = dialog;
    dialog->show();
}

void ToolProgress::end(QObject* runner)
{
    if (!m_runner || runner != m_runner)
        return;
    // Cleared first, so that a later destroyed signal after finished returns at the check above.
    m_runner = nullptr;
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
    if (m_progress) {
        // The dialog lives on until the event loop deletes it; disconnected, it can no longer
        // cancel the runner.
        m_progress->disconnect();
        m_progress->hide();
        m_progress->deleteLater();
    }
}

bool ToolProgress::eventFilter(QObject* watched, QEvent* event)
{
    // Receivers that are not widgets, such as a QWindow, are let through; the events they hand on
    // to widgets are stopped here.
    if (m_runner && isInputEvent(event->type()) && watched->isWidgetType()) {
        // The progress dialog and its Cancel button still take input.
        const auto* widget = static_cast<QWidget*>(watched);
        if (!m_progress || (widget != m_progress && !m_progress->isAncestorOf(widget))) {
            // A shortcut goes to its action, not to a widget; the key's widget claims the key
            // for itself, so that no action takes it either.
            if (event->type() == QEvent::ShortcutOverride)
                event->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

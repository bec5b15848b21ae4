#include "SessionBus.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QThread>

void SessionBus::connectInBackground()
{
    // Other platforms (offscreen in the suites) have no bridge that needs the bus.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QThread* thread = QThread::create([] { QDBusConnection::sessionBus(); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::LowPriority);
}

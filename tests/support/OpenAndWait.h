#pragma once

#include <QSignalSpy>
#include <QString>
#include <QTest>

#include <functional>

// Opens run as jobs; these wait for the document to say how one ended. `start` begins the open
// (the document's, the application's) and returns false when the file was refused at once.
template <typename Document>
bool waitForOpen(Document& document, const std::function<bool()>& start, QString* message = nullptr,
                 int timeoutMs = 60000)
{
    QSignalSpy opened(&document, &Document::opened);
    QSignalSpy failed(&document, &Document::openFailed);
    const bool started = start();
    if (started && !QTest::qWaitFor([&] { return opened.count() + failed.count() > 0; }, timeoutMs))
        qWarning("the open did not end within %d ms", timeoutMs);
    if (message && !failed.isEmpty())
        *message = failed.first().at(1).toString();
    return started && !opened.isEmpty();
}

template <typename Document>
bool openAndWait(Document& document, const QString& path, QString* message = nullptr)
{
    return waitForOpen(
        document, [&] { return document.OnOpenDocument(path); }, message);
}

// The same through the application, which records a file once it has opened.
template <typename App>
bool appOpen(App& app, const QString& path, QString* message = nullptr)
{
    return waitForOpen(
        *app.document(), [&] { return app.OpenDocumentFile(path); }, message);
}

template <typename App>
bool appOpenLocal(App& app, const QByteArray& localName, QString* message = nullptr)
{
    return waitForOpen(
        *app.document(), [&] { return app.openLocalFile(localName); }, message);
}

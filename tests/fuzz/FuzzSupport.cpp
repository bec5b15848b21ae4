/*
 * Shared plumbing for fuzz targets: log filtering, rule checks that abort, and the choice of a
 * work folder. The environment is read at each call.
 */
#include "FuzzSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

QtMessageHandler defaultHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg)
        defaultHandler(type, context, message);
}

}  // namespace

namespace FuzzSupport {

void quietLogUnlessAsked()
{
    // Unset or non-numeric values also read as 0, so quiet is the default.
    if (qEnvironmentVariableIntValue("PAGORA_FUZZ_LOG") == 0)
        defaultHandler = qInstallMessageHandler(quietHandler);
}

void check(bool rule, const char* what, const QString& detail)
{
    if (!rule) {
        std::fprintf(stderr, "broken: %s %s\n", what, qPrintable(detail));
        std::abort();
    }
}

QString workFolder(const QString& base, const char* pattern)
{
    const QString fixed = qEnvironmentVariable("PAGORA_FUZZ_DIR");
    if (!fixed.isEmpty()) {
        if (!QDir().mkpath(fixed))
            qFatal("cannot make %s", qUtf8Printable(fixed));
        return fixed;
    }
    // Static, so the first call that gets here fixes the folder; later ones return it whatever
    // their arguments. Its destructor removes it at normal exit.
    static QTemporaryDir folder(base + u'/' + QLatin1String(pattern));
    if (!folder.isValid())
        qFatal("cannot make a temporary folder");
    return folder.path();
}

}  // namespace FuzzSupport

#include "AdComponent.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPlatform, "pagora.platform", QtWarningMsg)

AdComponent::AdComponent(QString libraryPath) : m_libraryPath(std::move(libraryPath)) {}

QString AdComponent::defaultLibraryPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libads.so");
}

int AdComponent::show(unsigned long long window, const QString& product, const QString& page) const
{
    // Only the library beside the program is ever loaded: never one found on a search path.
    // A bare file name would send the loader down its search path, hence the absolute path.
    const QFileInfo file(m_libraryPath);
    if (m_libraryPath.isEmpty() || !file.isFile())
        return kNotAvailable;
    QLibrary library(file.absoluteFilePath());
    using ShowFunction = int (*)(unsigned long long, const char16_t*, const char16_t*);
    auto function = reinterpret_cast<ShowFunction>(library.resolve("libads_show"));
    if (!function) {
        qCDebug(lcPlatform) << "libads_show not available:" << library.errorString();
        return kNotAvailable;
    }
    return function(window, reinterpret_cast<const char16_t*>(product.utf16()),
                    reinterpret_cast<const char16_t*>(page.utf16()));
}

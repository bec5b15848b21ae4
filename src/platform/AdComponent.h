#pragma once

#include <QString>

// The optional component called when the main window closes: libads.so in the program folder,
// exporting `int libads_show(unsigned long long window, const char16_t* product,
// const char16_t* page)`. It may keep the window open by returning kKeepOpen. Without the
// library, or when it cannot be loaded, the close simply goes on.
class AdComponent {
public:
    static constexpr int kKeepOpen = 2;
    static constexpr int kNotAvailable = -1;

    explicit AdComponent(QString libraryPath);

    // Calls the component; kNotAvailable when there is none to call.
    int show(unsigned long long window, const QString& product, const QString& page) const;

    static QString defaultLibraryPath();

private:
    QString m_libraryPath;
};

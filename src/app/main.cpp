/*
 * Runs the application, shutting it down even when its start fails.
 */
#include "CFolianApp.h"

int main(int argc, char** argv)
{
    CFolianApp app(argc, argv);
    if (!app.InitInstance()) {
        app.ExitInstance();
        return 1;
    }
    const int result = app.exec();
    app.ExitInstance();
    return result;
}

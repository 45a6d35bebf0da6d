// firmware-updater: one window for sending a firmware image to a USB printer.
#include "UtilLog.h"
#include "widget.h"

#include <QApplication>
#include <QScreen>

#include <cstdio>

// Prefix of the log files, were logging ever switched on.
const char c_szLogPrefix[] = "log_fwupdate";

// Shows the window and runs until it is closed.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Widget w;
    // Without a screen the library aborts the program when the window is
    // shown; end with a message instead.
    if (QGuiApplication::primaryScreen() == nullptr) {
        std::fputs("firmware-updater: no screen to show the window on\n", stderr);
        return 1;
    }
    w.show();
    return app.exec();
}

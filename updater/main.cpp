// firmware-updater: one window for sending a firmware image to a USB printer.
#include "UtilLog.h"
#include "widget.h"

#include <QApplication>

// Prefix of the log files, were logging ever switched on.
const char c_szLogPrefix[] = "log_fwupdate";

// Shows the window and runs until it is closed.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Widget w;
    w.show();
    return app.exec();
}

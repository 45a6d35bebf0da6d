// firmware-updater: one window for sending a firmware image to a USB printer.
#include "InstallPaths.h"
#include "UtilCommandLine.h"
#include "UtilLog.h"
#include "widget.h"

#include <QApplication>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

// Prefix of the log files, were logging ever switched on.
const char c_szLogPrefix[] = "log_fwupdate";

// What `firmware-updater --help` prints.
static const char c_szHelp[] =
    "Usage: firmware-updater\n"
    "Firmware update window of the Velqor printer package. Sends a firmware\n"
    "image (*.fls) to a Velqor printer connected by USB, picked from the\n"
    "printers that the printer-monitor service lists in\n"
    VELQOR_PRINTER_LIST_FILE ".\n"
    "It needs a graphical desktop (X11); start it from the desktop menu\n"
    "(\"Velqor Firmware Updater\").\n"
    "It takes no options; any other argument is ignored.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n";

// True when an environment variable is set and not empty.
static bool HasEnv(const char* szName)
{
    const char* szValue = std::getenv(szName);
    return szValue != nullptr && *szValue != '\0';
}

// Shows the window and runs until it is closed.
int main(int argc, char* argv[])
{
    // Answered before the window system is touched: no display needed.
    if (AnswerHelpOrVersion(argc, argv, "firmware-updater", c_szHelp))
        return 0;
    // Without any display the library would abort the program; say why
    // instead. (A platform chosen by QT_QPA_PLATFORM, such as offscreen,
    // needs none.)
    if (!HasEnv("QT_QPA_PLATFORM") && !HasEnv("DISPLAY") && !HasEnv("WAYLAND_DISPLAY")) {
        std::fputs("firmware-updater: no display (DISPLAY is not set); start it on the desktop\n", stderr);
        return 1;
    }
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

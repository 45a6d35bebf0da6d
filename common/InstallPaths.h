#pragma once

// Fixed locations of the package's own files. Every program of the package
// uses the same install directory; nothing here is configurable.
#define VELQOR_INSTALL_DIR "/opt/velqor/cn.velqor-printer-k207/"
#define VELQOR_CFG_DIR VELQOR_INSTALL_DIR "cfg/"
#define VELQOR_LOG_DIR VELQOR_INSTALL_DIR "log/"
#define VELQOR_TEMP_DIR VELQOR_INSTALL_DIR "temp/"

#define VELQOR_PRINTER_LIST_FILE VELQOR_CFG_DIR "printerlist.ini"
#define VELQOR_HEARTBEAT_FILE VELQOR_CFG_DIR "service.hb"

// CUPS's own configuration, read directly.
#define CUPS_PRINTERS_CONF "/etc/cups/printers.conf"
#define CUPS_PPD_DIR "/etc/cups/ppd/"

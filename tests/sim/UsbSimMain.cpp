// velqor-usb-sim: a umockdev testbed with a root hub and emulated Velqor USB
// printers. See README.md for the options and the files it keeps.

#include "UsbSimPrinter.h"

#include <glib-unix.h>
#include <umockdev.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Keeps a umockdev testbed with emulated printers alive for tests in other processes. main parses
// the options, insists on the preload, builds the testbed and announces its root directory in the
// "ready" file and on stdout. From then on a GLib main loop drives everything: a timer looks for
// request files, and a stop signal ends the loop so that main can tear down. The callbacks get
// this state as their user data, so it has to outlive the loop.
struct stSimState
{
    UMockdevTestbed* pTestbed = nullptr;
    // Held by pointer because each printer registers its own address with signal handlers and
    // timers, so it must not move when the vector grows.
    std::vector<std::unique_ptr<UsbSimPrinter>> listPrinters;
    GMainLoop* pLoop = nullptr;
};

// The doubled backslash leaves a literal \n in the text, which ends the attribute value, while the
// real newline ends the record. The hub takes device number 1, so printers start at 2.
const char c_szRootHub[] =
    "P: /devices/usb1\n"
    "N: bus/usb/001/001\n"
    "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
    "E: BUSNUM=001\nE: DEVNUM=001\nE: DEVNAME=/dev/bus/usb/001/001\n"
    "E: PRODUCT=1d6b/2/515\n"
    "A: busnum=1\\n\nA: devnum=1\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n"
    "A: idVendor=1d6b\\n\nA: idProduct=0002\\n\n"
    "H: descriptors=12010002090001406b1d020015050302010109021900010100e0000904000001090000000705810304000c\n";

bool FileExists(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

// Writes a whole file via a temporary name, so readers never see half of it.
bool WriteFileAtomic(const std::string& strPath, const std::string& strText)
{
    // The temporary file sits in the same directory, so the rename stays on one filesystem and
    // replaces the target in one step.
    const std::string strTmp = strPath + ".tmp";
    FILE* pFile = std::fopen(strTmp.c_str(), "wb");
    if (!pFile)
        return false;
    // The result is kept so that fclose runs even after a short write. fclose can itself fail
    // while flushing, and the rename happens only when both succeeded.
    const bool bOk = std::fwrite(strText.data(), 1, strText.size(), pFile) == strText.size();
    return std::fclose(pFile) == 0 && bOk && std::rename(strTmp.c_str(), strPath.c_str()) == 0;
}

// Serves the unplug and replug requests that tests leave as files (the
// answer file appears once the request is done), and ends the claims of
// clients that have gone.
gboolean PollRequests(gpointer pData)
{
    auto* pState = static_cast<stSimState*>(pData);
    for (auto& pPrinter : pState->listPrinters) {
        pPrinter->ForgetClosedOwner();
        const std::string strUnplug = pPrinter->DevDir() + "/unplug";
        const std::string strReplug = pPrinter->DevDir() + "/replug";
        // A printer serves at most one request per tick. With both files present, a plugged-in
        // printer goes away on this tick and comes back on the next.
        if (!pPrinter->IsGone() && FileExists(strUnplug)) {
            pPrinter->Unplug(pState->pTestbed);
            // The request and the opposite answer go before the new answer appears, so a test that
            // sees it can leave its next request without losing it.
            unlink(strUnplug.c_str());
            unlink((pPrinter->DevDir() + "/back").c_str());
            WriteFileAtomic(pPrinter->DevDir() + "/gone", "1\n");
        } else if (pPrinter->IsGone() && FileExists(strReplug)) {
            pPrinter->Replug(pState->pTestbed);
            unlink(strReplug.c_str());
            unlink((pPrinter->DevDir() + "/gone").c_str());
            WriteFileAtomic(pPrinter->DevDir() + "/back", "1\n");
        }
    }
    return G_SOURCE_CONTINUE;
}

gboolean OnStopSignal(gpointer pData)
{
    // GLib runs this from the main loop, not in signal context; the cleanup follows in main.
    g_main_loop_quit(static_cast<stSimState*>(pData)->pLoop);
    return G_SOURCE_CONTINUE;
}

// Hotplug uevents only reach clients when this process runs under the preload.
bool PreloadActive()
{
    const char* szPreload = std::getenv("LD_PRELOAD");
    return szPreload && std::strstr(szPreload, "libumockdev-preload");
}

int Usage()
{
    std::fprintf(stderr, "usage: velqor-usb-sim --state DIR --device OPTS [--device OPTS ...]\n");
    return 2;
}

// Adds the root hub and every printer; false on the first failure.
bool BuildTestbed(stSimState& state, const std::string& strStateDir,
                  const std::vector<stUsbSimConfig>& listConfigs)
{
    if (!umockdev_testbed_add_from_string(state.pTestbed, c_szRootHub, nullptr))
        return false;
    for (size_t i = 0; i < listConfigs.size(); ++i) {
        const std::string strDevDir = strStateDir + "/dev" + std::to_string(i);
        // An existing directory is accepted, but the state directory itself must already be there,
        // since mkdir creates one level only.
        if (mkdir(strDevDir.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        state.listPrinters.push_back(
            std::make_unique<UsbSimPrinter>(listConfigs[i], int(i), strDevDir));
        if (!state.listPrinters.back()->Plug(state.pTestbed))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string strStateDir;
    std::vector<stUsbSimConfig> listConfigs;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        // An option without a value, as the last argument, falls through to the usage text.
        if (strArg == "--state" && i + 1 < argc) {
            strStateDir = argv[++i];
        } else if (strArg == "--device" && i + 1 < argc) {
            stUsbSimConfig cfg;
            if (!ParseUsbDeviceOption(argv[++i], cfg)) {
                std::fprintf(stderr, "velqor-usb-sim: bad --device %s\n", argv[i]);
                return 2;
            }
            listConfigs.push_back(cfg);
        } else {
            return Usage();
        }
    }
    if (strStateDir.empty() || listConfigs.empty())
        return Usage();
    if (!PreloadActive()) {
        std::fprintf(stderr, "velqor-usb-sim: needs LD_PRELOAD=libumockdev-preload.so.0\n");
        return 2;
    }
    // A testbed inherited from the parent would redirect our own set-up.
    unsetenv("UMOCKDEV_DIR");

    stSimState state;
    state.pTestbed = umockdev_testbed_new();
    if (!BuildTestbed(state, strStateDir, listConfigs)) {
        std::fprintf(stderr, "velqor-usb-sim: cannot build the testbed\n");
        return 1;
    }
    gchar* szRoot = umockdev_testbed_get_root_dir(state.pTestbed);
    const std::string strRoot = szRoot;
    g_free(szRoot);

    state.pLoop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, OnStopSignal, &state);
    g_unix_signal_add(SIGINT, OnStopSignal, &state);
    g_timeout_add(20, PollRequests, &state);
    if (!WriteFileAtomic(strStateDir + "/ready", strRoot + "\n"))
        return 1;
    std::printf("UMOCKDEV_DIR=%s\n", strRoot.c_str());
    std::fflush(stdout);

    g_main_loop_run(state.pLoop);

    g_main_loop_unref(state.pLoop);
    // Cleared by hand, because the state's own destructor would run only after the testbed
    // reference is dropped.
    state.listPrinters.clear();
    g_object_unref(state.pTestbed);
    return 0;
}

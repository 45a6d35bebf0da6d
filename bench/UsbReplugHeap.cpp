// Live heap per USB re-plug: the status worker's USB query against an
// emulated printer that is unplugged and plugged back between two queries,
// side by side with the same queries on a printer that stays plugged in, and
// with a bare libusb client making the same request. Prints the growth of
// the heap in use (mallinfo2: allocated chunks, thread caches included)
// round by round, and per cycle over the rounds after the first.
//
//   tests/harness/sandbox --umockdev -- build/bin/bench_usb_replug_heap [CYCLES] [ROUNDS]
//
// VELQOR_BIN_DIR must name the directory of velqor-usb-sim.
#include "TrdGetPrinterStatus.h"

#include "InstallPaths.h"
#include "StatusRecordBuilder.h"
#include "UsbSim.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <libusb.h>
#include <malloc.h>
#include <thread>
#include <vector>

using namespace velqortest;

// Log files of this program would be named after this prefix (logging stays off).
extern const char c_szLogPrefix[];
const char c_szLogPrefix[] = "log_bench";

namespace {

const QString c_strPort = "Velqor/KT-210?serial=ABC123";

// Bytes the allocator has handed out and not got back.
long HeapInUse()
{
    const struct mallinfo2 stInfo = mallinfo2();
    return long(stInfo.uordblks + stInfo.hblkhd);
}

// The status request as a plain libusb client makes it: a context of its
// own, the device by its IDs, interface 0, the class request, all released.
int BareQuery()
{
    libusb_context* pContext = nullptr;
    if (libusb_init(&pContext) != 0)
        return -2;
    int iResult = -5;
    libusb_device_handle* pHandle = libusb_open_device_with_vid_pid(pContext, 0x3F1C, 0x0210);
    if (pHandle != nullptr) {
        libusb_detach_kernel_driver(pHandle, 0);
        iResult = -6;
        if (libusb_claim_interface(pHandle, 0) == 0) {
            unsigned char ucReply[1024] = {};
            iResult = libusb_control_transfer(pHandle, 0xA1, 0x33, 0, 0, ucReply, sizeof(ucReply), 2000);
            libusb_release_interface(pHandle, 0);
        }
        libusb_close(pHandle);
    }
    libusb_exit(pContext);
    return iResult < 0 ? iResult : 0;
}

struct stMode
{
    const char* szName;
    bool bReplug;
    std::function<int()> query;
    std::vector<long> listGrowth; // per round; round 0 right after the start
    int iFailures = 0;
};

// One cycle: a query while the printer is away (or still there), then one
// after it came back. Returns false when the emulation did not follow.
bool RunCycle(UsbPrinterSim& sim, stMode& stMode)
{
    if (stMode.bReplug && !sim.Unplug(0))
        return false;
    const int iAway = stMode.query();
    if (stMode.bReplug && !sim.Replug(0))
        return false;
    const int iBack = stMode.query();
    const int iAwayWanted = stMode.bReplug ? -5 : 0;
    if (iAway != iAwayWanted || iBack != 0)
        ++stMode.iFailures;
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int iCycles = argc > 1 ? std::atoi(argv[1]) : 24;
    const int iRounds = argc > 2 ? std::atoi(argv[2]) : 4;
    if (iCycles < 1 || iRounds < 1) {
        std::fprintf(stderr, "usage: %s [CYCLES] [ROUNDS]\n", argv[0]);
        return 2;
    }
    UsbPrinterSim sim;
    if (!sim.Start() || !sim.UseInThisProcess()
        || !sim.SetStatusRecord(0, BuildUsbStatusReply(TypicalStatusRecord()))) {
        std::fprintf(stderr, "no emulated printer: run inside tests/harness/sandbox --umockdev\n");
        return 1;
    }
    PrinterManagerList listPrinter;
    stPrinterManager stEntry;
    stEntry.stInfo.strName = "KT210_USB";
    stEntry.stInfo.iConnectType = 1;
    stEntry.stInfo.strPort = c_strPort;
    listPrinter.Replace({stEntry});
    TrdGetPrinterStatus worker;
    worker.Init(0, &listPrinter);
    worker.CopyOutEntry();

    // A printer found gone loses its status file, as under the lost-contact
    // rule, so the next answer writes it again.
    const auto workerQuery = [&] {
        const int iResult = worker.GetPrinterStatusUSB(c_strPort);
        if (iResult == -5)
            QFile::remove(QStringLiteral(VELQOR_CFG_DIR "KT210_USB.dat"));
        return iResult;
    };
    stMode listModes[] = {
        {"worker, re-plugged", true, workerQuery, {}, 0},
        {"worker, plugged in", false, workerQuery, {}, 0},
        {"bare libusb, re-plugged", true, BareQuery, {}, 0},
        {"bare libusb, plugged in", false, BareQuery, {}, 0},
    };
    // One long-lived thread makes every query, as a status worker does in
    // the service (its own malloc arena and thread cache). The first round
    // shows what the libraries set up once; the later rounds, alternating
    // between the modes, show what each cycle keeps.
    bool bOk = true;
    std::thread threadQueries([&] {
        for (int iRound = 0; iRound <= iRounds && bOk; ++iRound) {
            for (stMode& stMode : listModes) {
                const long lBefore = HeapInUse();
                for (int i = 0; i < iCycles && bOk; ++i)
                    bOk = RunCycle(sim, stMode);
                stMode.listGrowth.push_back(HeapInUse() - lBefore);
            }
        }
    });
    threadQueries.join();
    if (!bOk) {
        std::fprintf(stderr, "the emulated printer did not follow an unplug or replug\n");
        return 1;
    }
    std::printf("heap growth in bytes per round of %d cycles (two queries each); round 0 follows the start\n",
                iCycles);
    std::printf("%-26s", "round");
    for (int iRound = 0; iRound <= iRounds; ++iRound)
        std::printf(" %7d", iRound);
    std::printf(" %10s %7s\n", "1.. per cycle", "failed");
    for (const stMode& stMode : listModes) {
        std::printf("%-26s", stMode.szName);
        long lLater = 0;
        for (size_t i = 0; i < stMode.listGrowth.size(); ++i) {
            std::printf(" %7ld", stMode.listGrowth[i]);
            lLater += i > 0 ? stMode.listGrowth[i] : 0;
        }
        std::printf(" %13.1f %7d\n", double(lLater) / (iCycles * iRounds), stMode.iFailures);
    }
    sim.Stop();
    return 0;
}

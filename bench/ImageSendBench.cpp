// Sending a firmware image to an emulated printer, the way the updater does
// it now (opened once, each 1 MiB chunk read with pread just before its
// bulk transfer) against the way it did before (the whole file read into
// one heap block first, then sent from there), side by side in one run:
// the rounds alternate between the two.
//
//   bench_image_send [MIB] [ROUNDS]
//
// Needs velqor-usb-sim and the umockdev preload, so it runs inside the test
// sandbox (bench/README.md shows the command). Every round starts a fresh
// emulated printer (which keeps every byte it is sent), sends one image of
// MIB MiB (default 64) in one FWUpdateTask attempt, and records the wall
// time and how much the process's peak resident memory grew during the
// round (VmHWM, reset before each round). Default 6 rounds of each.
#include "UsbSim.h"
#include "UtilFirmwareImage.h"
#include "UtilLibusb.h"
#include "UtilLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

const char c_szLogPrefix[] = "log_bench";

using namespace velqortest;

namespace {

using Clock = std::chrono::steady_clock;

const int c_iMiB = 1024 * 1024;

struct stRound
{
    double dSeconds = 0;
    long lPeakKiB = 0; // growth of the peak resident memory during the round
};

// Peak resident memory since the last reset (just after one: the current
// resident memory), in KiB.
long peak_rss_kib()
{
    QFile file("/proc/self/status");
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

void reset_peak_rss()
{
    const int iFd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (iFd < 0)
        return;
    if (write(iFd, "5", 1) != 1)
        perror("bench_image_send: clear_refs");
    close(iFd);
}

// As before: the whole file in one heap block, then sent from there.
int send_whole(const QString& strPath)
{
    FILE* pFile = fopen(strPath.toLocal8Bit().constData(), "rb");
    if (pFile == nullptr)
        return -100;
    fseek(pFile, 0, SEEK_END);
    const long lSize = ftell(pFile);
    fseek(pFile, 0, SEEK_SET);
    char* pImage = static_cast<char*>(malloc(size_t(lSize) + 1));
    const size_t uiRead = fread(pImage, 1, size_t(lSize), pFile);
    fclose(pFile);
    int iResult = -100;
    if (uiRead == size_t(lSize)) {
        iResult = FWUpdateTask(0x3F1C, 0x0210, "Velqor/KT-210?serial=ABC123",
                               [pImage](int iOffset, unsigned char* pChunk, int iSize) {
                                   memcpy(pChunk, pImage + iOffset, size_t(iSize));
                                   return true;
                               },
                               int(lSize));
    }
    free(pImage);
    return iResult;
}

// Now: one descriptor, each chunk read as it goes out.
int send_streamed(const QString& strPath)
{
    UtilFirmwareImage image;
    if (!image.Open(strPath))
        return -100;
    return FWUpdateTask(0x3F1C, 0x0210, "Velqor/KT-210?serial=ABC123",
                        [&image](int iOffset, unsigned char* pChunk, int iSize) {
                            return image.ReadAt(iOffset, reinterpret_cast<char*>(pChunk), iSize);
                        },
                        image.GetLength());
}

bool run_round(int (*send)(const QString&), const QString& strPath, stRound& stOut)
{
    UsbPrinterSim sim;
    if (!sim.Start({stUsbSimDevice()}) || !sim.UseInThisProcess()) {
        fprintf(stderr, "bench_image_send: the emulated printer did not start (run it in the sandbox with --umockdev)\n");
        return false;
    }
    // Both read the image warm from the page cache, as the updater does
    // right after the user chose it.
    reset_peak_rss();
    const long lStartKiB = peak_rss_kib();
    const Clock::time_point tStart = Clock::now();
    const int iResult = send(strPath);
    stOut.dSeconds = std::chrono::duration<double>(Clock::now() - tStart).count();
    stOut.lPeakKiB = peak_rss_kib() - lStartKiB;
    if (iResult != 0) {
        fprintf(stderr, "bench_image_send: transfer failed (%d)\n", iResult);
        return false;
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int iMiB = argc > 1 ? atoi(argv[1]) : 64;
    const int iRounds = argc > 2 ? atoi(argv[2]) : 6;
    if (iMiB <= 0 || iMiB > 2047 || iRounds <= 0) {
        fprintf(stderr, "usage: bench_image_send [MIB] [ROUNDS]\n");
        return 2;
    }
    QTemporaryDir tmp;
    const QString strPath = tmp.path() + "/image.fls";
    QByteArray image(iMiB * c_iMiB, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 7 + i / c_iMiB) & 0xFF);
    QFile file(strPath);
    if (!tmp.isValid() || !file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return 1;
    file.close();
    image.clear();
    image.squeeze();

    std::vector<double> vecWhole, vecStream, vecWholeKiB, vecStreamKiB;
    for (int i = 0; i < iRounds; ++i) {
        stRound stWhole, stStream;
        // Either goes first every other round, so neither profits from the
        // heap the other left grown.
        const bool bWholeFirst = i % 2 == 0;
        if (!run_round(bWholeFirst ? send_whole : send_streamed, strPath, bWholeFirst ? stWhole : stStream) ||
            !run_round(bWholeFirst ? send_streamed : send_whole, strPath, bWholeFirst ? stStream : stWhole))
            return 1;
        vecWhole.push_back(stWhole.dSeconds);
        vecStream.push_back(stStream.dSeconds);
        vecWholeKiB.push_back(stWhole.lPeakKiB);
        vecStreamKiB.push_back(stStream.lPeakKiB);
    }
    const double dWhole = median(vecWhole);
    const double dStream = median(vecStream);
    printf("image %d MiB, %d rounds each, medians:\n", iMiB, iRounds);
    printf("  whole read, then sent:  %8.3f s  peak RSS growth %7.1f MiB\n", dWhole, median(vecWholeKiB) / 1024);
    printf("  streamed (pread/chunk): %8.3f s  peak RSS growth %7.1f MiB\n", dStream, median(vecStreamKiB) / 1024);
    printf("  time whole/streamed: %.2f\n", dWhole / dStream);
    return 0;
}

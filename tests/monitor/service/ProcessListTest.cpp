// The single-instance check's reading of a `ps -A` listing.
#include "UtilProcessList.h"

#include <gtest/gtest.h>

namespace {

// Feeds fixed ps listings through the same chain for each row: the program name is cut, the
// listing is filtered by it, and the remaining lines are counted. No ps is run, so the results
// don't depend on the processes of the machine.
const QByteArray c_header = "    PID TTY          TIME CMD\n";

struct stPsCase
{
    const char* szWhat;
    const char* szAppName; // as the program was started, before the cut
    QByteArray listing;    // what ps -A printed
    int iExpected;         // processes that count as the service
};

// The "monitor" row holds three lines containing that text, yet only PID 50 counts, since the
// command must match as a whole. "printer-monitor" is exactly 15 characters long, so the cut
// leaves it unchanged.
const stPsCase c_stPsCases[] = {
    {"only this process", "printer-monitor",
     c_header + "      1 ?        00:00:00 bash\n    117 ?        00:00:00 printer-monitor\n", 1},
    {"a second instance", "printer-monitor",
     c_header + "    117 ?        00:00:00 printer-monitor\n    130 pts/0    00:00:01 printer-monitor\n", 2},
    {"name only inside a longer command", "monitor",
     c_header + "     50 ?        00:00:00 monitor\n     51 ?        00:00:00 printer-monitor\n"
                "     52 ?        00:00:00 monitorx\n", 1},
    {"other letter case is filtered out before the column test", "printer-monitor",
     c_header + "    117 ?        00:00:00 printer-monitor\n    118 ?        00:00:00 Printer-Monitor\n"
                "    119 ?        00:00:00 PRINTER-MONITOR\n", 1},
    {"long names compare on their first 15 characters", "velqor-printer-monitor-daemon",
     c_header + "     60 ?        00:00:00 velqor-printer-\n     61 ?        00:00:00 velqor-printer-\n", 2},
    {"empty listing (ps missing)", "printer-monitor", QByteArray(), 0},
};

} // namespace

TEST(ProcessList, CountsTheServiceLinesOfAListing)
{
    for (const stPsCase& stCase : c_stPsCases) {
        SCOPED_TRACE(stCase.szWhat);
        // Filter and count both need the cut name: the 29 characters of
        // "velqor-printer-monitor-daemon" would match no line, while "velqor-printer-" matches
        // both.
        const QString strName = CutProcessName(QString::fromLatin1(stCase.szAppName));
        EXPECT_EQ(CountProcessLines(FilterPsOutput(stCase.listing, strName), strName), stCase.iExpected);
    }
}

TEST(ProcessList, FilterKeepsMatchingLinesAsPrinted)
{
    // The last line has no line end, and the expected output has none either: the filter must
    // neither lose that line nor add an ending.
    const QByteArray listing = c_header + "  5 ?  00:00:00 printer-monitor\n  6 ?  00:00:00 cupsd\n  7 ?  00:00:00 printer-monitor";
    EXPECT_EQ(FilterPsOutput(listing, "printer-monitor"),
              QByteArray("  5 ?  00:00:00 printer-monitor\n  7 ?  00:00:00 printer-monitor"));
}

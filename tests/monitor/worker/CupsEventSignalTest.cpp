// Reading cupsd's notifier signals (anybody may send one with any content)
// and telling from cupsd's kept events whether the signals still arrive.
#include "UtilCupsEventSignal.h"

#include <gtest/gtest.h>

namespace {

// Gives the six arguments that every notifier signal in these tests starts with. Order and type
// both matter: the printer name sits at index 2 and the printer state at index 3 as an unsigned
// number.
QList<QVariant> PrinterArgs(const QString& strPrinter)
{
    return {QString("Printer state changed."), QString("ipp://localhost/printers/" + strPrinter), strPrinter,
            QVariant::fromValue(3u), QString("none"), true};
}

// Appends five job arguments to the printer ones, so the job id lands at index 6, the job state at
// 7 and the reasons at 8. The defaults describe a job the user cancelled, state 7 being IPP's
// canceled.
QList<QVariant> JobArgs(const QString& strPrinter, uint uiJob, const QString& strReasons = "job-canceled-by-user",
                        uint uiState = 7)
{
    return PrinterArgs(strPrinter)
        + QList<QVariant>{QVariant::fromValue(uiJob), QVariant::fromValue(uiState), strReasons,
                          QString("name"), QVariant::fromValue(0u)};
}

struct stParseCase
{
    const char* szName;
    QString strMember;
    QList<QVariant> listArgs;
    bool bRead;
    QByteArray baEvent;
    int iJobId;
    // Rows that leave this out expect no user cancel, even where the reasons mention one.
    bool bCanceledByUser = false;
};

} // namespace

TEST(CupsEventSignal, ParseTable)
{
    QList<QVariant> listWrongType = JobArgs("Q", 4);
    // Same digits but a string in the job id's place: the type has to match, a convertible value
    // is not enough.
    listWrongType[6] = QString("4");
    QList<QVariant> listNegative = JobArgs("Q", 4);
    listNegative[3] = -1;
    // The first two rows both carry job-canceled-by-user, yet only the completed job in state 7
    // counts as cancelled; in state 5 the job is still processing. The name limit is in UTF-8
    // bytes, not characters: 42 characters of 3 bytes plus "x" make 127 and pass, while 128 times
    // "q" fails.
    const std::vector<stParseCase> vecCases = {
        {"job cancelled by the user", "JobCompleted", JobArgs("Q", 4), true, "job-completed", 4, true},
        {"cancel still ending (backend running)", "JobState",
         JobArgs("Q", 4, "processing-to-stop-point,job-canceled-by-user", 5), true, "job-state-changed", 4},
        {"job completed", "JobCompleted", JobArgs("Q", 5, "job-completed-successfully"), true, "job-completed", 5},
        {"job started", "JobState", JobArgs("Q", 9, "job-printing"), true, "job-state-changed", 9},
        {"printer added", "PrinterAdded", PrinterArgs("Q"), true, "printer-added", 0},
        {"unknown member", "JobExploded", JobArgs("Q", 4), false, "", 0},
        {"job member with printer arguments", "JobCompleted", PrinterArgs("Q"), false, "", 0},
        {"printer member with job arguments", "PrinterAdded", JobArgs("Q", 4), false, "", 0},
        {"no arguments", "JobCompleted", {}, false, "", 0},
        {"job id as a string", "JobCompleted", listWrongType, false, "", 0},
        {"printer state as a signed number", "JobCompleted", listNegative, false, "", 0},
        {"empty printer name", "JobCompleted", JobArgs("", 4), false, "", 0},
        {"printer name longer than CUPS allows", "JobCompleted", JobArgs(QString(128, 'q'), 4), false, "", 0},
        {"a megabyte of name", "PrinterModified", PrinterArgs(QString(1 << 20, 'q')), false, "", 0},
        {"wide name at the limit", "JobCompleted", JobArgs(QString(42, QChar(0x529E)) + "x", 4), true,
         "job-completed", 4, true},
    };
    for (const stParseCase& st : vecCases) {
        SCOPED_TRACE(st.szName);
        stNotifierSignal stSignal;
        // A wrong verdict ends the whole test here, so later rows do not run; the trace names the
        // row.
        ASSERT_EQ(ParseNotifierSignal(st.strMember, st.listArgs, stSignal), st.bRead);
        if (!st.bRead)
            continue;
        EXPECT_EQ(stSignal.baEvent, st.baEvent);
        EXPECT_EQ(stSignal.iJobId, st.iJobId);
        EXPECT_EQ(stSignal.bCanceledByUser, st.bCanceledByUser);
        EXPECT_EQ(stSignal.strPrinter, st.listArgs.at(2).toString());
    }
}

namespace {

stCupsEvent Kept(int iSeq, const QByteArray& baEvent, const QString& strPrinter, int iJob)
{
    stCupsEvent st;
    st.iSequence = iSeq;
    st.baEvent = baEvent;
    st.strPrinter = strPrinter;
    st.iJobId = iJob;
    return st;
}

// The values fill the struct by position, so this depends on its members staying in the order
// event, printer, job id.
stNotifierSignal Heard(const QByteArray& baEvent, const QString& strPrinter, int iJob)
{
    return stNotifierSignal{baEvent, strPrinter, iJob};
}

using Clock = UtilEventLedger::Clock;
constexpr std::chrono::milliseconds c_msGrace(1000);

} // namespace

// Signals heard before or after cupsd's kept events are read match them;
// an event that no signal matched within the grace means they stopped.
TEST(CupsEventSignal, LedgerTellsWhetherSignalsArrive)
{
    // Every time is handed to the ledger as an offset from this one, so the grace can run out
    // without the test sleeping.
    const Clock::time_point t0 = Clock::now();
    UtilEventLedger ledger;
    EXPECT_FALSE(ledger.FlowSeen());
    ledger.Heard(Heard("job-completed", "Q", 4), t0);
    ledger.Kept({Kept(1, "job-completed", "Q", 4)}, t0);
    EXPECT_TRUE(ledger.FlowSeen());
    EXPECT_FALSE(ledger.HasPending());

    // Kept first, heard a little later: fine.
    ledger.Kept({Kept(2, "job-created", "Q", 5)}, t0);
    EXPECT_TRUE(ledger.HasPending());
    EXPECT_FALSE(ledger.HasUnheard(t0 + std::chrono::milliseconds(10), c_msGrace));
    ledger.Heard(Heard("job-created", "Q", 5), t0 + std::chrono::milliseconds(20));
    EXPECT_FALSE(ledger.HasPending());

    // Two events of the same job, one signal: one stays unheard.
    ledger.Kept({Kept(3, "job-state-changed", "Q", 5), Kept(4, "job-state-changed", "Q", 5)}, t0);
    // Both kept events look the same to this signal, which carries no sequence number; it uses up
    // one of them. The other is still within the grace at 500 ms and counts as unheard at exactly
    // 1000 ms.
    ledger.Heard(Heard("job-state-changed", "Q", 5), t0);
    EXPECT_FALSE(ledger.HasUnheard(t0 + std::chrono::milliseconds(500), c_msGrace));
    EXPECT_TRUE(ledger.HasUnheard(t0 + c_msGrace, c_msGrace));

    // Another printer's or job's signal does not stand in for it.
    ledger.Reset();
    ledger.Heard(Heard("job-completed", "Other", 4), t0);
    ledger.Heard(Heard("job-completed", "Q", 5), t0);
    ledger.Kept({Kept(5, "job-completed", "Q", 4)}, t0);
    EXPECT_TRUE(ledger.HasUnheard(t0 + c_msGrace, c_msGrace));
    // Signals that match no kept event are no proof that cupsd's own arrive.
    EXPECT_FALSE(ledger.FlowSeen());
}

#pragma once

#include "UtilCupsClient.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <chrono>

// One signal of cupsd's D-Bus notifier (interface org.cups.cupsd.Notifier)
// as the service reads it. Anybody on the system bus can send one: it
// counts only once the bus daemon says that its sender's connection
// belongs to cupsd's notifier user.
struct stNotifierSignal
{
    QByteArray baEvent;  // the IPP event it stands for, e.g. "job-completed"
    QString strPrinter;  // printer-name (the queue)
    int iJobId = 0;      // job-id of a job event, else 0
    bool bCanceledByUser = false; // a job event of a job that ended cancelled by the user (job-state
                                  // canceled, job-state-reasons naming "job-canceled-by-user")
};

// Reads a notifier signal from its member name and arguments. False for a
// member the notifier does not send, or arguments of the wrong number or
// types, or a printer name no CUPS queue can have: such a signal is dropped.
bool ParseNotifierSignal(const QString& strMember, const QList<QVariant>& listArgs, stNotifierSignal& stSignal);

// True for events that change the set of queues (added, deleted, modified).
bool IsQueueSetEvent(const QByteArray& baEvent);

// The events the service subscribes to.
QList<QByteArray> SubscribedEvents();

// Compares the signals heard with the events cupsd kept for the
// subscription, to tell whether the signals still reach the service. An
// event counts as heard when a signal of the same event, printer and job
// came (from any notifier: another program's subscription may be the one
// whose notifier sends them).
class UtilEventLedger
{
public:
    using Clock = std::chrono::steady_clock;

    void Heard(const stNotifierSignal& stSignal, Clock::time_point tNow);
    void Kept(const QList<stCupsEvent>& listEvents, Clock::time_point tNow);
    // Events cupsd kept that no signal matched within msGrace of being seen.
    bool HasUnheard(Clock::time_point tNow, std::chrono::milliseconds msGrace);
    // Events seen but not matched yet.
    bool HasPending() const { return !m_hashKept.isEmpty(); }
    // True once any kept event was matched by a signal since the last Reset.
    bool FlowSeen() const { return m_bFlowSeen; }
    void Reset();

private:
    struct stCount
    {
        int iCount = 0;
        Clock::time_point tFirst;
    };
    void Match(Clock::time_point tNow);

    QHash<QByteArray, stCount> m_hashHeard; // signals not matched yet
    QHash<QByteArray, stCount> m_hashKept;  // cupsd's events not matched yet
    bool m_bFlowSeen = false;
};

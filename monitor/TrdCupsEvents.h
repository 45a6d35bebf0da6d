#pragma once

#include "UtilCupsClient.h"
#include "UtilCupsEventSignal.h"

#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>

class QTimer;

// What the event listener does with what it hears; each is called on the
// listener's thread and must be safe from there.
struct stCupsEventHooks
{
    // A job of the queue changed; the job number when the signal says the
    // user cancelled it, else 0.
    std::function<void(const QString&, int)> fnQueueEvent;
    std::function<void()> fnQueueSetEvent;            // a queue was added, deleted or modified
    std::function<void()> fnFlowChanged;              // events started or stopped reaching the service
};

// Hears cupsd's job and printer events as they happen: owns one server-wide
// subscription whose events cupsd's D-Bus notifier broadcasts on the system
// bus, listens for them, and passes them on to the workers, which then ask
// cupsd. Only signals sent by a connection of cupsd's notifier user (lp)
// are heard; of those, a job that ended cancelled by the user is passed on
// with its number. Lives in a thread of its own with an event loop.
// Whether the signals still arrive is checked against the events cupsd
// kept for the subscription; while they do not (no bus, bus restarted,
// subscription gone, another notifier holding cupsd's one notifier lock
// and sending other events), EventsFlowing() is false and the workers poll
// cupsd as they would without it.
class TrdCupsEvents : public QObject
{
    Q_OBJECT
public:
    explicit TrdCupsEvents(const stCupsEventHooks& stHooks, QObject* parent = nullptr);

    // True while the signals reach the service; the workers read it.
    const std::atomic<bool>* EventsFlowingFlag() const { return &m_bFlowing; }
    // The id of the service's subscription, 0 while there is none.
    int SubscriptionId() const { return m_iSubIdShown; }

public slots:
    // Connects to the system bus and subscribes; starts the upkeep timer.
    void SlotStart();

private slots:
    void SlotSignal(const QDBusMessage& message);
    void SlotTick();

private:
    using Clock = std::chrono::steady_clock;

    bool ConnectBus();
    void DropBus();
    void Subscribe(Clock::time_point tNow);
    void CheckFlow(Clock::time_point tNow);
    void SetFlowing(bool bFlowing);
    bool IsNotifierSender(const QString& strSender);
    void SetSubscription(int iSubId);

    stCupsEventHooks m_stHooks;
    UtilCupsClient m_cups;
    QTimer* m_pTimer = nullptr;
    QString m_strBusName;               // this process's connection name, empty while none
    int m_iSubId = 0;
    std::atomic<int> m_iSubIdShown{0};
    int m_iNextSequence = 1;            // first event of the subscription not read yet
    UtilEventLedger m_ledger;
    QHash<QString, bool> m_hashSenderTrusted; // unique bus name -> sent by the notifier user
    uint m_uiNotifierUid = 0;
    bool m_bNotifierUidKnown = false;
    bool m_bHeardNew = false;           // a signal came since the last flow check
    Clock::time_point m_tNextFlowCheck;
    Clock::time_point m_tNextRenew;
    Clock::time_point m_tNextSubscribe;
    Clock::time_point m_tNextBusTry;
    std::atomic<bool> m_bFlowing{false};
};

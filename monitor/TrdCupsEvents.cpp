#include "TrdCupsEvents.h"

#include "UtilLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QTimer>

#include <pwd.h>
#include <sys/stat.h>

namespace {

// cupsd's D-Bus notifier.
const char c_szNotifierPath[] = "/org/cups/cupsd/Notifier";
const char c_szNotifierInterface[] = "org.cups.cupsd.Notifier";
const char* const c_szNotifierMembers[] = {"JobCreated",   "JobState",       "JobCompleted",   "JobStopped",
                                           "PrinterAdded", "PrinterDeleted", "PrinterModified"};
// The user cupsd runs its notifiers as (cups-files.conf "User", lp by default).
const char c_szNotifierUser[] = "lp";

// Marks the service's own subscriptions (notify-user-data), so that a
// stale one of a run that ended without cancelling it is found again.
const QByteArray c_baSubscriptionTag("velqor-printer-monitor");
constexpr int c_iLeaseS = 900;
constexpr std::chrono::seconds c_sRenewEvery(300);
constexpr int c_iCupsLimitMs = 3000;
constexpr int c_iTickMs = 1000;
// How often the events cupsd kept are compared with the signals heard.
constexpr std::chrono::seconds c_sFlowCheckEvery(10);
// A kept event that no signal matched this long after it was seen means
// the signals do not come.
constexpr std::chrono::milliseconds c_msHeardGrace(1000);
// Least time between two new subscriptions while signals do not come.
constexpr std::chrono::seconds c_sResubscribeGap(60);
// How often a missing system bus is looked for again.
constexpr std::chrono::seconds c_sBusRetryEvery(5);
// Unique bus names remembered with their sender's user at most.
constexpr int c_iMaxSenders = 256;

} // namespace

TrdCupsEvents::TrdCupsEvents(const stCupsEventHooks& stHooks, QObject* parent)
    : QObject(parent)
    , m_stHooks(stHooks)
    , m_cups(c_iCupsLimitMs)
{
    const passwd* pUser = getpwnam(c_szNotifierUser);
    if (pUser != nullptr) {
        m_uiNotifierUid = pUser->pw_uid;
        m_bNotifierUidKnown = true;
    }
}

void TrdCupsEvents::SlotStart()
{
    if (m_pTimer != nullptr)
        return;
    m_pTimer = new QTimer(this);
    connect(m_pTimer, &QTimer::timeout, this, &TrdCupsEvents::SlotTick);
    m_pTimer->start(c_iTickMs);
    SlotTick();
}

// The upkeep: bus connection, subscription, lease, and the flow check.
void TrdCupsEvents::SlotTick()
{
    const Clock::time_point tNow = Clock::now();
    if (!m_strBusName.isEmpty() && !QDBusConnection(m_strBusName).isConnected()) {
        // The bus daemon went away: its notifier stays silent until the
        // subscription is made anew.
        LOG_WRITE("system bus lost");
        DropBus();
        SetFlowing(false);
        m_tNextSubscribe = tNow;
        m_tNextBusTry = tNow; // a restarted bus daemon is usually back at once
    }
    if (m_strBusName.isEmpty()) {
        if (tNow < m_tNextBusTry)
            return;
        if (!ConnectBus()) {
            m_tNextBusTry = tNow + c_sBusRetryEvery;
            return;
        }
        m_tNextSubscribe = tNow;
    }
    if (m_iSubId == 0 || (!m_bFlowing && tNow >= m_tNextSubscribe && m_ledger.HasUnheard(tNow, c_msHeardGrace))) {
        if (tNow >= m_tNextSubscribe)
            Subscribe(tNow);
        return;
    }
    if (tNow >= m_tNextRenew && m_cups.RenewSubscription(m_iSubId, c_iLeaseS) == enCupsAnswered)
        m_tNextRenew = tNow + c_sRenewEvery;
    if (tNow >= m_tNextFlowCheck || m_ledger.HasPending() || m_bHeardNew)
        CheckFlow(tNow);
}

// Whether the system bus may be there: false only when every address of
// it is a local socket path and none of them is a socket. Qt's D-Bus
// module starts a thread of its own on the first connect, which a system
// without a bus (a container, a chroot) is spared.
static bool system_bus_may_be_there()
{
    QByteArray baAddress = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (baAddress.isEmpty())
        baAddress = "unix:path=/var/run/dbus/system_bus_socket";
    for (const QByteArray& baEntry : baAddress.split(';')) {
        if (!baEntry.startsWith("unix:"))
            return true;
        QByteArray baPath;
        for (const QByteArray& baKey : baEntry.mid(5).split(',')) {
            if (baKey.startsWith("path="))
                baPath = QByteArray::fromPercentEncoding(baKey.mid(5));
        }
        struct stat stInfo = {};
        if (baPath.isEmpty() || (stat(baPath.constData(), &stInfo) == 0 && S_ISSOCK(stInfo.st_mode)))
            return true;
    }
    return false;
}

bool TrdCupsEvents::ConnectBus()
{
    if (!system_bus_may_be_there())
        return false;
    static std::atomic<int> s_iConnection{0};
    const QString strName = QStringLiteral("velqor-cups-events-%1").arg(++s_iConnection);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, strName);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(strName);
        return false;
    }
    for (const char* szMember : c_szNotifierMembers)
        bus.connect(QString(), c_szNotifierPath, c_szNotifierInterface, szMember, this,
                    SLOT(SlotSignal(QDBusMessage)));
    m_strBusName = strName;
    m_hashSenderTrusted.clear();
    return true;
}

void TrdCupsEvents::DropBus()
{
    if (m_strBusName.isEmpty())
        return;
    QDBusConnection::disconnectFromBus(m_strBusName);
    m_strBusName.clear();
}

// A fresh subscription: any earlier one of the service (a run that ended
// without cancelling its own, or this run's silent one) is cancelled
// first, so at most one is alive.
void TrdCupsEvents::Subscribe(Clock::time_point tNow)
{
    m_tNextSubscribe = tNow + c_sResubscribeGap;
    SetFlowing(false);
    QList<int> listOld;
    if (m_cups.GetTaggedSubscriptions(c_baSubscriptionTag, listOld) != enCupsAnswered) {
        m_tNextSubscribe = tNow; // cupsd not there: again at the next tick
        return;
    }
    if (m_iSubId > 0 && !listOld.contains(m_iSubId))
        listOld.append(m_iSubId);
    for (int iOld : listOld)
        m_cups.CancelSubscription(iOld);
    SetSubscription(0);
    int iSubId = 0;
    if (m_cups.CreateDbusSubscription(SubscribedEvents(), c_baSubscriptionTag, c_iLeaseS, iSubId) != enCupsAnswered
        || iSubId <= 0) {
        m_tNextSubscribe = tNow;
        return;
    }
    LOG_WRITE("cupsd subscription %d", iSubId);
    SetSubscription(iSubId);
    m_iNextSequence = 1;
    m_ledger.Reset();
    m_tNextRenew = tNow + c_sRenewEvery;
    m_tNextFlowCheck = tNow + c_sFlowCheckEvery;
}

// Reads the events cupsd kept since the last look and compares them with
// the signals heard. The signals count as flowing once one of the kept
// events was heard, and stop counting as soon as one is not heard in time.
void TrdCupsEvents::CheckFlow(Clock::time_point tNow)
{
    m_tNextFlowCheck = tNow + c_sFlowCheckEvery;
    m_bHeardNew = false;
    QList<stCupsEvent> listEvents;
    const enCupsOutcome enOut = m_cups.GetNotifications(m_iSubId, m_iNextSequence, listEvents);
    if (enOut == enCupsNotFound || enOut == enCupsRefused) {
        // Removed (by an administrator, or its lease ran out).
        LOG_WRITE("cupsd subscription %d gone", m_iSubId);
        SetSubscription(0);
        SetFlowing(false);
        m_tNextSubscribe = tNow;
        return;
    }
    if (enOut != enCupsAnswered) {
        SetFlowing(false); // cupsd not there or frozen: what it does meanwhile is not heard
        return;
    }
    for (const stCupsEvent& stEvent : listEvents)
        m_iNextSequence = qMax(m_iNextSequence, stEvent.iSequence + 1);
    m_ledger.Kept(listEvents, tNow);
    if (m_ledger.HasUnheard(tNow, c_msHeardGrace)) {
        LOG_WRITE("cupsd events not heard");
        SetFlowing(false);
        return;
    }
    if (m_ledger.FlowSeen())
        SetFlowing(true);
}

void TrdCupsEvents::SetFlowing(bool bFlowing)
{
    if (m_bFlowing.exchange(bFlowing) == bFlowing)
        return;
    LOG_WRITE("cupsd events %s", bFlowing ? "flow" : "do not flow");
    if (m_stHooks.fnFlowChanged)
        m_stHooks.fnFlowChanged();
}

void TrdCupsEvents::SetSubscription(int iSubId)
{
    m_iSubId = iSubId;
    m_iSubIdShown = iSubId;
}

// True when the sender's connection belongs to cupsd's notifier user. The
// bus daemon vouches for a connection's user; the answer is kept per
// unique name (a name is never given to another connection).
bool TrdCupsEvents::IsNotifierSender(const QString& strSender)
{
    if (!m_bNotifierUidKnown || strSender.isEmpty() || m_strBusName.isEmpty())
        return false;
    const auto it = m_hashSenderTrusted.constFind(strSender);
    if (it != m_hashSenderTrusted.constEnd())
        return it.value();
    QDBusConnectionInterface* pBus = QDBusConnection(m_strBusName).interface();
    if (pBus == nullptr)
        return false;
    const QDBusReply<uint> reply = pBus->serviceUid(strSender);
    const bool bTrusted = reply.isValid() && reply.value() == m_uiNotifierUid;
    if (m_hashSenderTrusted.size() >= c_iMaxSenders)
        m_hashSenderTrusted.clear();
    m_hashSenderTrusted.insert(strSender, bTrusted);
    return bTrusted;
}

void TrdCupsEvents::SlotSignal(const QDBusMessage& message)
{
    stNotifierSignal stSignal;
    if (!ParseNotifierSignal(message.member(), message.arguments(), stSignal))
        return;
    if (!IsNotifierSender(message.service()))
        return;
    m_ledger.Heard(stSignal, Clock::now());
    m_bHeardNew = true;
    if (IsQueueSetEvent(stSignal.baEvent)) {
        if (m_stHooks.fnQueueSetEvent)
            m_stHooks.fnQueueSetEvent();
    }
    if (m_stHooks.fnQueueEvent)
        m_stHooks.fnQueueEvent(stSignal.strPrinter, stSignal.bCanceledByUser ? stSignal.iJobId : 0);
}

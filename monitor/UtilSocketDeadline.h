#pragma once

#include <chrono>
#include <cstdint>

// Ends all traffic on a connection's socket once its deadline has passed,
// whatever the code that reads or writes it is doing then.
//
// libcups gives a connection's waits a callback that may end them, but it
// calls it only after a quiet step without data: a server that sends a byte
// now and then holds a header line, a chunk line or an answer for as long
// as it likes. A watch therefore keeps a descriptor of its own for the
// socket (dup), and one thread of the process shuts the socket down at the
// deadline: every read then sees the end of the stream and every write
// fails, at once. The watch's own descriptor refers to the same socket
// whatever happens to the connection's descriptor meanwhile, so a shutdown
// can never hit another file that took over a closed descriptor's number.
class UtilSocketDeadline
{
public:
    // Watches the socket of iFd until the watch ends; nothing is watched
    // when iFd is negative or cannot be duplicated.
    UtilSocketDeadline(int iFd, std::chrono::steady_clock::time_point tEnd);
    ~UtilSocketDeadline();
    UtilSocketDeadline(const UtilSocketDeadline&) = delete;
    UtilSocketDeadline& operator=(const UtilSocketDeadline&) = delete;

    // Ends the watch (its descriptor is closed); true when the deadline had
    // shut the socket down.
    bool End();

private:
    uint64_t m_ulTicket = 0; // 0: nothing watched (or already ended)
    bool m_bFired = false;
};

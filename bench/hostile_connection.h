// The hostile clients of the benchmarks, one connection each, that hold a relay's connections in the
// ways a careless or hostile client does:
//   slow head    the start of a GET head, then one byte of further header lines each step, never
//                the blank line that ends the head;
//   slow reader  a GET of a large file with a receive buffer of 4 KiB, reading 1 KiB each step;
//   half-closed  a GET of a large file, then its sending side shut, never reading.
// The caller decides how often each steps; a step that answers false means the relay closed or reset
// the connection.
#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <string>

#include "loopback_bench.h"

enum class HostileKind { kSlowHead, kSlowReader, kHalfClosed };
constexpr const char* kHostileKindNames[] = {"slow head", "slow reader", "half-closed"};

struct HostileConnection {
    HostileKind kind;
    int socket = -1;
    std::size_t trickled = 0;  // header bytes a slow head has sent
};

// Connects the client and sends its request (`largeTarget`: the path of the large file); a
// non-blocking socket afterwards. False when the connection or the request failed (the socket is
// kept for the caller to close).
inline bool OpenHostile(HostileConnection& client, std::uint16_t port, const std::string& largeTarget) {
    constexpr int kSlowReaderBufferBytes = 4096;
    client.trickled = 0;
    client.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client.kind == HostileKind::kSlowReader)
        ::setsockopt(client.socket, SOL_SOCKET, SO_RCVBUF, &kSlowReaderBufferBytes, sizeof kSlowReaderBufferBytes);
    sockaddr_in address = LoopbackAddress(port);
    if (::connect(client.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client.socket);
        client.socket = -1;
        return false;
    }
    const std::string get = "GET " + largeTarget + " HTTP/1.0\r\nHost: bench\r\n\r\n";
    bool sent = false;
    switch (client.kind) {
        case HostileKind::kSlowHead:
            sent = SendAll(client.socket, "GET /vtmirror/downloads/0 HTTP/1.0\r\nHost: bench\r\n");
            break;
        case HostileKind::kSlowReader:
            sent = SendAll(client.socket, get);
            break;
        case HostileKind::kHalfClosed:
            sent = SendAll(client.socket, get) && ::shutdown(client.socket, SHUT_WR) == 0;
            break;
    }
    ::fcntl(client.socket, F_SETFL, O_NONBLOCK);
    return sent;
}

// One step of the client; false once the relay has closed or reset its connection.
inline bool StepHostile(HostileConnection& client) {
    constexpr const char* kTrickledHeaderLines = "X-Slow-Header: slow\r\n";
    constexpr std::size_t kSlowReaderReadBytes = 1024;
    char buffer[kSlowReaderReadBytes];
    switch (client.kind) {
        case HostileKind::kSlowHead: {
            // Whatever the relay answers (an error before it closes) is read and dropped.
            for (ssize_t got; (got = ::recv(client.socket, buffer, sizeof buffer, 0)) != -1;)
                if (got == 0) return false;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            const std::string lines = kTrickledHeaderLines;
            const char byte = lines[client.trickled++ % lines.size()];
            return ::send(client.socket, &byte, 1, MSG_NOSIGNAL) == 1 || errno == EAGAIN;
        }
        case HostileKind::kSlowReader: {
            const ssize_t got = ::recv(client.socket, buffer, sizeof buffer, 0);
            return got > 0 || (got == -1 && (errno == EAGAIN || errno == EWOULDBLOCK));
        }
        case HostileKind::kHalfClosed: {
            // Never reads, so the relay's closing shows only as a reset.
            pollfd entry{client.socket, 0, 0};
            return ::poll(&entry, 1, 0) == 0 || (entry.revents & (POLLERR | POLLHUP)) == 0;
        }
    }
    return false;
}

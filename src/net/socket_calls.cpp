/*
 * Wraps each POSIX socket call so that a result of -1 becomes a thrown socket error through
 * Checked, while the IfPending and IfArrived variants turn EAGAIN or EWOULDBLOCK into an empty
 * answer instead. Descriptors are made close-on-exec by the creating call itself, and sends pass
 * MSG_NOSIGNAL. Receive and send advance the caller's range by the count, so repeated calls go on
 * where the last one stopped. WaitReadable and WaitWritable build on PollSockets.
 */
#include "net/socket_calls.h"

#include <fcntl.h>

#include <cerrno>

#include "net/socket_errors.h"

namespace {

// Reads errno only on -1, so it must wrap the call directly, before anything else can change
// errno.
int Checked(int result) {
    if (result == -1) ThrowLastSocketError();
    return result;
}

// As with select, a socket in error or hung up counts as ready: the next call on it answers at once.
bool WaitFor(int socket, short events, int timeoutMilliseconds) {
    // PollSockets throws on failure and answers 0 on timeout, so only a count of 1 can mean this
    // entry has events.
    pollfd entry{socket, events, 0};
    return PollSockets(&entry, 1, timeoutMilliseconds) == 1 &&
           (entry.revents & (events | POLLERR | POLLHUP | POLLNVAL)) != 0;
}

}  // namespace

SocketHandle OpenSocket(int family, int type, int protocol) {
    // Setting close-on-exec in the same call leaves no moment in which a spawned child could
    // inherit the descriptor.
    return SocketHandle(Checked(::socket(family, type | SOCK_CLOEXEC, protocol)));
}

SocketHandle AcceptConnection(int listener, sockaddr_storage& peer) {
    socklen_t length = sizeof peer;
    return SocketHandle(Checked(
        ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC)));
}

SocketHandle AcceptConnectionIfPending(int listener, sockaddr_storage& peer) {
    socklen_t length = sizeof peer;
    const int socket =
        ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Only would-block is absorbed; Checked still throws for any other error, because errno is
    // unchanged since accept4.
    if (socket == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) return SocketHandle();
    return SocketHandle(Checked(socket));
}

void SetSocketOption(int socket, int level, int name, int value) {
    Checked(::setsockopt(socket, level, name, &value, sizeof value));
}

void BindSocket(int socket, const sockaddr* address, socklen_t length) {
    Checked(::bind(socket, address, length));
}

void ListenOnSocket(int socket, int backlog) {
    Checked(::listen(socket, backlog));
}

std::size_t ReceiveFromSocket(int socket, OutputRange& range) {
    // A count of 0 means the peer closed; the range then stays where it was.
    ssize_t count = ::recv(socket, range.begin, range.Room(), 0);
    if (count == -1) ThrowLastSocketError();
    range.begin += count;
    return static_cast<std::size_t>(count);
}

bool ReceiveIfArrived(int socket, OutputRange& range, std::size_t& count) {
    ssize_t received = ::recv(socket, range.begin, range.Room(), 0);
    if (received == -1) {
        // Returns before count is written, so the caller's variable keeps its old value.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        ThrowLastSocketError();
    }
    range.begin += received;
    count = static_cast<std::size_t>(received);
    return true;
}

std::size_t SendOnSocket(int socket, ConstData& range, bool moreFollows) {
    // Without MSG_NOSIGNAL, a send to a peer that has gone raises SIGPIPE; with it, the error is
    // EPIPE. The send may be partial, so the caller loops until the range is empty.
    ssize_t count = ::send(socket, range.begin, range.Length(), MSG_NOSIGNAL | (moreFollows ? MSG_MORE : 0));
    if (count == -1) ThrowLastSocketError();
    range.begin += count;
    return static_cast<std::size_t>(count);
}

std::size_t SendDatagram(int socket, ConstData datagram, const sockaddr* address, socklen_t length) {
    ssize_t count = ::sendto(socket, datagram.begin, datagram.Length(), MSG_NOSIGNAL, address, length);
    if (count == -1) ThrowLastSocketError();
    return static_cast<std::size_t>(count);
}

void ShutdownSocket(int socket, int how) {
    int side = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
    Checked(::shutdown(socket, side));
}

void SetNonBlocking(int socket) {
    // Reads the flags first so that setting O_NONBLOCK keeps the others.
    int flags = Checked(::fcntl(socket, F_GETFL));
    Checked(::fcntl(socket, F_SETFL, flags | O_NONBLOCK));
}

int PollSockets(pollfd* entries, std::size_t count, int timeoutMilliseconds) {
    return Checked(::poll(entries, count, timeoutMilliseconds));
}

bool WaitReadable(int socket, int timeoutMilliseconds) {
    return WaitFor(socket, POLLIN, timeoutMilliseconds);
}

bool WaitWritable(int socket, int timeoutMilliseconds) {
    return WaitFor(socket, POLLOUT, timeoutMilliseconds);
}

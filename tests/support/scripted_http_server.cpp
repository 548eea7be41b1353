/*
 * Runs a loopback HTTP server for tests. The constructor listens on a port the system picks and
 * starts the Accept thread, which starts a Serve thread for each connection. Serve reads one
 * request at a time with ReadRequest, gets the reply from the responder, records the exchange and
 * sends the reply. It then reads the next request, closes, or shuts its sending side and records
 * what the client still sends. Every wait goes through WaitReadable's 50 ms polls on m_stop, so
 * the destructor's joins finish quickly. m_lock guards the exchanges, the counters and the thread
 * lists that these threads share with the test.
 */
#include "support/scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

// Bounds how long a waiting thread takes to notice m_stop.
constexpr int kPollMilliseconds = 50;

// Waits for the socket to be readable while the server runs; false when it stops.
bool WaitReadable(int socket, const std::atomic<bool>& stop) {
    // A poll timeout or error just loops, so only m_stop or readable data ends the wait.
    while (!stop) {
        pollfd entry{socket, POLLIN, 0};
        if (::poll(&entry, 1, kPollMilliseconds) > 0) return true;
    }
    return false;
}

bool SendAll(int socket, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        // MSG_NOSIGNAL turns a write to a peer that has closed into an error return instead of a
        // SIGPIPE that would end the test process.
        ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Matches only "Content-Length:" or its all-lowercase spelling. The leading "\r\n" restricts the
// match to header lines, never the request line. With no such header the body length is 0.
std::size_t ContentLengthOf(const std::string& head) {
    for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
        std::size_t at = head.find(name);
        if (at != std::string::npos) return std::stoul(head.substr(at + std::strlen(name)));
    }
    return 0;
}

}  // namespace

ScriptedHTTPServer::ScriptedHTTPServer(Responder responder) : m_responder(std::move(responder)) {
    // The zeroed address has port 0, so bind takes any free port, and getsockname reads back the
    // one chosen.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("ScriptedHTTPServer: cannot listen");
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread(&ScriptedHTTPServer::Accept, this);
}

ScriptedHTTPServer::~ScriptedHTTPServer() {
    // Makes every WaitReadable return within one poll. The acceptor is joined first, so no thread
    // is added to m_connections while this loop joins them.
    m_stop = true;
    m_acceptor.join();
    for (std::thread& connection : m_connections) connection.join();
    ::close(m_listener);
}

std::vector<ScriptedHTTPServer::Exchange> ScriptedHTTPServer::Exchanges() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_exchanges;
}

bool ScriptedHTTPServer::WaitForClosedConnections(std::size_t count) const {
    // Checks the count under the lock every 5 ms, for at most 10 s.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_closedConnections >= count) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::size_t ScriptedHTTPServer::AcceptedConnections() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_acceptedConnections;
}

void ScriptedHTTPServer::Accept() {
    while (WaitReadable(m_listener, m_stop)) {
        int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is skipped and the loop waits again.
        if (socket < 0) continue;
        std::lock_guard<std::mutex> guard(m_lock);
        // An ended thread said so under the lock, which it no longer holds: its join is short.
        std::erase_if(m_connections, [this](std::thread& connection) {
            if (std::find(m_ended.begin(), m_ended.end(), connection.get_id()) == m_ended.end()) return false;
            connection.join();
            return true;
        });
        m_ended.clear();
        m_connections.emplace_back(&ScriptedHTTPServer::Serve, this, socket);
        ++m_acceptedConnections;
    }
}

bool ScriptedHTTPServer::ReadRequest(int socket, std::string& buffer, std::string& request) {
    char chunk[65536];
    for (;;) {
        // Bytes past one request stay in `buffer` for the next request on the connection. For
        // example, a head whose "\r\n\r\n" starts at offset 100 and says "Content-Length: 5" needs
        // 100 + 4 + 5 = 109 bytes.
        std::size_t headEnd = buffer.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            std::size_t total = headEnd + 4 + ContentLengthOf(buffer.substr(0, headEnd + 2));
            if (buffer.size() >= total) {
                request = buffer.substr(0, total);
                buffer.erase(0, total);
                return true;
            }
        }
        if (!WaitReadable(socket, m_stop)) return false;
        ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

void ScriptedHTTPServer::Serve(int socket) {
    std::string buffer;
    std::string request;
    while (ReadRequest(socket, buffer, request)) {
        // The exchange is recorded with its index before the reply goes out, so what the client
        // sends after the reply can be appended to it.
        Reply reply = m_responder(request);
        std::size_t index;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            index = m_exchanges.size();
            m_exchanges.push_back({request, {}});
        }
        bool sent = SendAll(socket, reply.bytes);
        // keepOpen reads another request. closeAtOnce, or a failed send, closes at once. Otherwise
        // the sending side is shut and the rest is recorded.
        if (sent && reply.keepOpen) continue;
        if (sent && !reply.closeAtOnce) {
            ::shutdown(socket, SHUT_WR);
            char chunk[65536];
            ssize_t n;
            while (WaitReadable(socket, m_stop) && (n = ::recv(socket, chunk, sizeof chunk, 0)) > 0) {
                std::lock_guard<std::mutex> guard(m_lock);
                m_exchanges[index].afterReply.append(chunk, static_cast<std::size_t>(n));
            }
        }
        break;
    }
    ::close(socket);
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_closedConnections;
    m_ended.push_back(std::this_thread::get_id());
}

std::string MakeHTTPReply(const std::string& body, const std::string& extraHeaders,
                          const std::string& statusLine) {
    // For example, MakeHTTPReply("hi") gives "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi";
    // each line of extraHeaders must carry its own "\r\n".
    return statusLine + "\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::uint16_t ClosedLoopbackPort() {
    // The server is destroyed on return, closing its listener, so nothing listens on the returned
    // port.
    ScriptedHTTPServer gone([](const std::string&) { return ScriptedHTTPServer::Reply{}; });
    return gone.Port();
}

#include "e2e/post_file_client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

std::string PatternBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (char& byte : bytes) {
        state = state * 1103515245 + 12345;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string PostOverLoopback(std::uint16_t port, const std::string& target, const std::string& body) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request =
            "POST " + target + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        for (std::size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        char buffer[4096];
        for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, got);
    }
    ::close(socket);
    return reply;
}

bool UploadHeld(const std::string& reply, std::uint64_t& held) {
    std::smatch numbers;
    if (!std::regex_search(reply, numbers, std::regex("\r\nx-kvr-upload-result: Success=([0-9]+),"))) return false;
    held = std::stoull(numbers[1]);
    return true;
}

std::string Upload(const RelayProcess& relay, const std::string& keys, const std::string& content,
                   std::size_t chunk) {
    std::uint64_t held = 0;
    std::string reply;
    for (int request = 0; request < 1000; ++request) {
        const std::uint64_t last = std::min<std::uint64_t>(held + chunk, content.size()) - 1;
        const std::string range =
            "range=" + std::to_string(held) + "," + std::to_string(last) + "," + std::to_string(content.size());
        reply = PostOverLoopback(relay.Port(), std::string(kPostFilePath) + "?" + keys + "&" + range,
                                 content.substr(held, last - held + 1));
        if (!UploadHeld(reply, held) || held == content.size()) break;
    }
    return reply;
}

// Helpers of the benchmark programs that drive a server process of this build over loopback: ports,
// raw clients, the server started beside the benchmark with a registry of its own, what /proc tells of
// it, and a scripted HTTP server in the benchmark (a parent or root). Failures end the benchmark with
// exit status 2.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(2);
}

inline sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Both ends of every connection live on this machine: the server's descriptors and ours.
inline void RaiseDescriptorLimit(int connections) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, std::max<rlim_t>(limit.rlim_cur, 2 * connections + 256));
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// A new folder "/tmp/<program>-XXXXXX" holding an empty "registry" folder; answers its path.
inline std::string MakeBenchFolder() {
    std::string path = std::string("/tmp/") + program_invocation_short_name + "-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) Fail("no temporary folder");
    ::mkdir((path + "/registry").c_str(), 0700);
    return path;
}

// A port nothing listens on now (the system's pick for a socket bound and closed again).
inline std::uint16_t FreePort() {
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        Fail("no free port");
    ::close(probe);
    return ntohs(address.sin_port);
}

// A connected blocking client, or -1.
inline int Connect(std::uint16_t port) {
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(port);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        return -1;
    }
    return client;
}

inline bool SendAll(int socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t count = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

// One request on a new connection and everything the server sends until it closes ("" when the
// connection failed).
inline std::string Exchange(std::uint16_t port, const std::string& request) {
    int client = Connect(port);
    if (client < 0) return "";
    std::string reply;
    char buffer[4096];
    if (SendAll(client, request)) {
        for (ssize_t got; (got = ::recv(client, buffer, sizeof buffer, 0)) > 0;)
            reply.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(client);
    return reply;
}

// A number of /proc/PID/status ("VmRSS" in KiB, "Threads").
inline double ProcessStatusNumber(pid_t process, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) != 0) continue;
        std::istringstream fields(line.substr(name.size() + 1));
        double value = 0;
        fields >> value;
        return value;
    }
    Fail("no " + name + " for the server");
}

inline double ResidentMiB(pid_t process) {
    return ProcessStatusNumber(process, "VmRSS") / 1024;
}

// The descriptors the process has open (0 once it is gone).
inline int OpenDescriptors(pid_t process) {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(process) + "/fd", error), end;
         !error && entry != end; entry.increment(error))
        ++count;
    return count;
}

// The folder of this program, where the build puts the programs it starts.
inline std::string ProgramFolder() {
    char path[4096];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) Fail("cannot find this program");
    std::string text(path, static_cast<std::size_t>(length));
    return text.substr(0, text.rfind('/'));
}

// A program of this build run as a server, with VELTRA_REGISTRY_DIR set to `registry` and, when
// `workingFolder` is not empty, in that folder with its output going to "console.txt" there; the
// entries of `moreEnvironment` ("NAME=value") are added to its environment. Stopped with SIGTERM when
// the object goes (waiting as long as it takes), or by Stop.
class ServerProcess {
  public:
    ServerProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& registry, const std::string& workingFolder = "",
                  const std::vector<std::string>& moreEnvironment = {}) {
        const std::string registrySetting = "VELTRA_REGISTRY_DIR=" + registry;
        std::vector<char*> environment;
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::string(*entry).rfind("VELTRA_REGISTRY_DIR=", 0) != 0) environment.push_back(*entry);
        environment.push_back(const_cast<char*>(registrySetting.c_str()));
        for (const std::string& entry : moreEnvironment)
            environment.push_back(const_cast<char*>(entry.c_str()));
        environment.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string console = workingFolder + "/console.txt";
        if (!workingFolder.empty()) {
            posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
            posix_spawn_file_actions_addopen(&actions, 1, console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        const int failed = ::posix_spawn(&m_process, program.c_str(), &actions, nullptr, argv.data(), environment.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) Fail("cannot start " + program);
    }
    ~ServerProcess() {
        if (m_process == 0) return;
        ::kill(m_process, SIGTERM);
        int status = 0;
        ::waitpid(m_process, &status, 0);
    }

    // SIGTERM, then SIGKILL when the process has not ended within the limit; true when it ended by
    // itself.
    bool Stop(std::chrono::seconds limit) {
        ::kill(m_process, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        bool ended = false;
        while (!(ended = ::waitpid(m_process, &status, WNOHANG) == m_process) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!ended) {
            ::kill(m_process, SIGKILL);
            ::waitpid(m_process, &status, 0);
        }
        m_process = 0;
        return ended;
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t Id() const { return m_process; }

  private:
    pid_t m_process = 0;
};

// An HTTP server of the benchmark's own on a loopback port: one short thread per connection reads a
// request (its head and the body its Content-Length announces, 10 s at most between reads), sends what
// `answer` makes of the whole request, shuts its side down and reads until the client closes. Stops
// taking connections when the object goes, and waits for those it serves.
class ScriptedServer {
  public:
    explicit ScriptedServer(std::function<std::string(const std::string& request)> answer)
        : m_answer(std::move(answer)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = LoopbackAddress(0);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 128) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            Fail("a scripted server cannot listen");
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { Accept(); });
    }
    ~ScriptedServer() {
        m_stopping = true;
        m_acceptor.join();
        ::close(m_listener);
        while (m_serving > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  private:
    void Accept() {
        while (!m_stopping) {
            pollfd entry{m_listener, POLLIN, 0};
            if (::poll(&entry, 1, 100) != 1) continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            timeval limit{10, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            ++m_serving;
            std::thread([this, client] {
                Serve(client);
                ::close(client);
                --m_serving;
            }).detach();
        }
    }

    void Serve(int client) {
        std::string request;
        char buffer[65536];
        std::size_t wanted = std::string::npos;
        while (request.size() < wanted) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
            const std::size_t headEnd = request.find("\r\n\r\n");
            if (wanted != std::string::npos || headEnd == std::string::npos) continue;
            std::string head = request.substr(0, headEnd);
            for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const std::size_t field = head.find("\r\ncontent-length:");
            wanted = headEnd + 4 + (field == std::string::npos ? 0 : std::stoull(head.substr(field + 17)));
        }
        SendAll(client, m_answer(request));
        ::shutdown(client, SHUT_WR);
        while (::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
    }

    std::function<std::string(const std::string&)> m_answer;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_serving{0};
    std::thread m_acceptor;
};

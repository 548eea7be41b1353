/*
 * Installs a copy of the tests' Python download program as an executable in a test folder and
 * talks to it only through files. Settings go out as JSON in the program's path plus ".conf". What
 * runs leave behind is read back from a "runs" file of process ids and a downloads JSON file per
 * process id. The constructor writes the program and a Succeed setting, so Configure is needed
 * only to change it between runs. AwaitRuns polls Runs until enough ids have appeared.
 */
#include "support/test_download_program.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/eventually.h"
#include "support/file_bytes.h"

namespace {

// A JSON string of the text, which the tests keep to printable ASCII.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

const char* BehaviourName(TestDownloadProgram::Behaviour behaviour) {
    switch (behaviour) {
        case TestDownloadProgram::Behaviour::Succeed:
            return "succeed";
        case TestDownloadProgram::Behaviour::Fail:
            return "fail";
        case TestDownloadProgram::Behaviour::Exit:
            return "exit";
        case TestDownloadProgram::Behaviour::Hang:
            return "hang";
        case TestDownloadProgram::Behaviour::Linger:
            return "linger";
    }
    // Reached for no listed enumerator; it gives the non-void function a return on every path.
    return "";
}

}  // namespace

TestDownloadProgram::TestDownloadProgram(std::string folder)
    : m_folder(std::move(folder)), m_program(m_folder + "/plugin") {
    std::filesystem::create_directories(m_folder);
    ::chmod(m_folder.c_str(), 0755);
    // The script is copied byte for byte, and the chmod that follows makes the copy runnable by
    // its path.
    WriteFileBytes(m_program, ReadFileBytes(KVR_SOURCE_DIR "/tests/support/test_download_program.py"));
    ::chmod(m_program.c_str(), 0755);
    Configure(Behaviour::Succeed);
}

void TestDownloadProgram::Configure(Behaviour behaviour, const std::map<std::string, std::string>& files,
                                   const std::string* error, int lingerSeconds) {
    // For example, Configure(Fail, {}, &e, 1) with e = "x" writes {"behaviour": "fail", "files":
    // {}, "error": "x", "linger": 1}.
    std::string settings = "{\"behaviour\": " + Quoted(BehaviourName(behaviour)) + ", \"files\": {";
    const char* separator = "";
    for (const auto& [url, content] : files) {
        settings += separator + Quoted(url) + ": " + Quoted(content);
        separator = ", ";
    }
    settings += "}, \"error\": " + (error ? Quoted(*error) : std::string("null")) +
                ", \"linger\": " + std::to_string(lingerSeconds) + "}";
    // Each call overwrites the whole settings file, so fields from an earlier call do not survive.
    WriteFileBytes(m_program + ".conf", settings);
}

std::vector<pid_t> TestDownloadProgram::Runs() const {
    std::vector<pid_t> runs;
    std::ifstream file(m_folder + "/runs");
    // Reads ids until extraction fails, so a missing or empty file gives an empty list.
    for (pid_t pid; file >> pid;) runs.push_back(pid);
    return runs;
}

std::string TestDownloadProgram::DownloadsFileOf(pid_t run) const {
    return ReadFileBytes(m_folder + "/downloads-" + std::to_string(run) + ".json");
}

std::vector<pid_t> TestDownloadProgram::AwaitRuns(std::size_t count) const {
    // Runs re-reads the file on every poll, and the second read may return more than `count` ids.
    if (!Eventually([&] { return Runs().size() >= count; }, std::chrono::seconds(20)))
        throw std::runtime_error("the test download program was not run " + std::to_string(count) + " times");
    return Runs();
}

std::string TestDownloadProgram::AddMessage(const std::string& protocol) const {
    return "{\"message\": \"add\", \"protocol\": " + Quoted(protocol) +
           ", \"location\": " + Quoted(m_program) + "}";
}

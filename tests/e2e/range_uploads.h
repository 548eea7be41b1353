// A client's side of the post-file protocol for end-to-end tests: a file sent to a relay in ranges
// ("PostFile.exe?<keys>&range=<first>,<last>,<size>"), each range starting where the relay's last
// answer said its copy ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "e2e/relay_process.h"

inline constexpr const char* kPostFilePath = "/cgi-bin/vtdaruravidu/PostFile.exe";
inline constexpr std::size_t kClientUploadChunk = 256 * 1024;

// `size` bytes of a fixed pseudo-random pattern.
std::string PatternBytes(std::size_t size);
// One POST over loopback without a "Host" line; the whole reply (empty when the relay could not be
// reached).
std::string PostBytes(std::uint16_t port, const std::string& target, const std::string& body);
// Sends the content in ranges of kClientUploadChunk until the relay holds all of it (or answers
// something else); the last reply.
std::string UploadInRanges(const RelayProcess& relay, const std::string& keys, const std::string& content);

// A client of the post-file protocol for end-to-end tests: a whole upload sent in ranges the way an
// agent sends it ("...&range=<first>,<last>,<size>", each range from where the relay's last answer
// said it holds the file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "e2e/relay_process.h"

inline constexpr const char* kPostFilePath = "/cgi-bin/vtdaruravidu/PostFile.exe";

// `size` bytes of a fixed pseudo-random pattern; another seed, other bytes.
std::string PatternBytes(std::size_t size, std::uint32_t seed = 12345);

// Sends the content in ranges of `chunk` bytes, each from where the relay's last answer said, until
// the relay holds all of it or a reply holds no "x-kvr-upload-result: Success=<held>,"; the last
// reply. Each range is one RelayProcess::Post.
std::string Upload(const RelayProcess& relay, const std::string& keys, const std::string& content,
                   std::size_t chunk = 256 * 1024);

// The bytes the relay holds of an upload by the reply's "x-kvr-upload-result: Success=<held>,";
// none when the reply says no success.
bool UploadHeld(const std::string& reply, std::uint64_t& held);

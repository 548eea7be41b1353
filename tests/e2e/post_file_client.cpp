/*
 * Produces repeatable test content and drives a ranged upload, reading after each POST how many
 * bytes the relay holds and starting the next range at that offset.
 */
#include "e2e/post_file_client.h"

#include <algorithm>
#include <regex>

std::string PatternBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (char& byte : bytes) {
        // A linear congruential step; the top byte of each new state becomes the next byte, so one
        // seed always yields the same bytes.
        state = state * 1103515245 + 12345;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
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
        // The range end is inclusive: with nothing held, a 256 KiB chunk and 100 bytes of content,
        // last is 99 and the range reads "0,99,100".
        const std::uint64_t last = std::min<std::uint64_t>(held + chunk, content.size()) - 1;
        const std::string range =
            "range=" + std::to_string(held) + "," + std::to_string(last) + "," + std::to_string(content.size());
        reply = relay.Post(std::string(kPostFilePath) + "?" + keys + "&" + range,
                           content.substr(held, last - held + 1));
        // The loop ends when a reply carries no success count or reports the whole content held;
        // the 1000-request cap bounds a relay that never advances.
        if (!UploadHeld(reply, held) || held == content.size()) break;
    }
    return reply;
}

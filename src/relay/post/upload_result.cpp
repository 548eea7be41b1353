/*
 * Writes and reads the three numbers an upload reply carries: held, throttle and chunk size, as
 * comma-separated decimals, either as an HTTP header line or as a body line. ParseUploadResult
 * takes the header's value, accepts the "Success=" mark in any letter case, splits at the first
 * two commas and returns the first fault it meets as an UploadResultDefect instead of throwing.
 */
#include "relay/post/upload_result.h"

#include <optional>

#include "base/character_classes.h"
#include "base/numerals.h"

namespace {

constexpr std::string_view kSuccessMark = "Success=";

// Example: held 4096, throttle 0 and chunk size 65536 give "4096,0,65536".
std::string Numbers(const UploadResult& result) {
    return std::to_string(result.held) + "," + std::to_string(result.throttle) + "," +
           std::to_string(result.chunkSize);
}

std::optional<std::uint64_t> Number(std::string_view text) {
    std::uint64_t value = 0;
    // Any status but Success makes the field absent, so the caller reports NotANumber.
    if (ParseDecimalUInt64(ConstData(text), value) != NumeralStatus::Success) return std::nullopt;
    return value;
}

}  // namespace

std::string FormatUploadResultHeaderLine(const UploadResult& result) {
    // The header line carries its own CRLF, so the caller adds no line end.
    return "x-kvr-upload-result: Success=" + Numbers(result) + "\r\n";
}

std::string FormatUploadResultBody(const UploadResult& result) {
    return "Success: " + Numbers(result) + "\r\n";
}

std::variant<UploadResult, UploadResultDefect> ParseUploadResult(std::string_view value) {
    value = Ascii::TrimBlanks(value);
    // The HTTP client hands header values on lower-cased.
    if (!Ascii::StartsWithIgnoringCase(value, kSuccessMark))
        return UploadResultDefect::NotSuccess;
    value.remove_prefix(kSuccessMark.size());
    const std::size_t first = value.find(',');
    if (first == std::string_view::npos) return UploadResultDefect::NoFirstComma;
    // The search starts past the first comma, so the two commas are distinct; any later comma
    // stays inside the third field.
    const std::size_t second = value.find(',', first + 1);
    if (second == std::string_view::npos) return UploadResultDefect::NoSecondComma;
    const auto held = Number(value.substr(0, first));
    const auto throttle = Number(value.substr(first + 1, second - first - 1));
    const auto chunkSize = Number(value.substr(second + 1));
    // Example: " success=10,0,512 " is trimmed, matched without regard to case and gives {10, 0,
    // 512}. One defect covers whichever of the three failed.
    if (!held || !throttle || !chunkSize) return UploadResultDefect::NotANumber;
    return UploadResult{*held, *throttle, *chunkSize};
}

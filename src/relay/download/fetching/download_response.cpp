/*
 * Converts single download responses to and from their comma-separated line form, and reads and
 * writes whole lists of them through the versioned object list helpers. DownloadResponseParser
 * adapts ParseDownloadResponse to the list receiver that PumpLines feeds line by line. The
 * formatter and parser mirror each other apart from "Unknown" and "NotAvailable".
 * DownloadResponseLess orders responses through PresentFirst keys, which lets maps keyed by
 * responses compare them field by field.
 */
#include "relay/download/fetching/download_response.h"

#include <tuple>

#include "base/numerals.h"
#include "relay/download/fetching/versioned_object_list.h"
#include "relay/service/download_request_target.h"

namespace {

constexpr std::string_view kAbsent = "null";

struct DownloadResponseParser {
    using Object = DownloadResponse;
    // The list receiver template expects this shape: an Object type and a static Parse that takes
    // one line.
    static DownloadResponse Parse(std::string_view line) { return ParseDownloadResponse(line); }
};

const char* StatusText(DownloadResponseStatus status) {
    switch (status) {
        case DownloadResponseStatus::Available:
            return "Available";
        case DownloadResponseStatus::InProcess:
            return "InProcess";
    }
    // Reached only for a value outside the two named enumerators.
    return "Unknown";
}

template <class T>
std::string NumberText(const std::optional<T>& value) {
    return value ? std::to_string(*value) : std::string(kAbsent);
}

// A key that sorts a present value first, then by the value.
template <class T>
std::pair<bool, T> PresentFirst(const std::optional<T>& value) {
    // The flag is false for a present value, so it sorts first. For example, 5 gives {false, 5}
    // and an absent value gives {true, 0}, and {false, 5} comes before {true, 0}. All absent
    // values tie.
    return {!value.has_value(), value.value_or(T())};
}

std::pair<bool, std::string_view> PresentFirst(const std::optional<DigestRecord>& hash) {
    // Hashes compare by their raw bytes, not by their hex text. An absent hash uses an empty view.
    return {!hash.has_value(), hash ? hash->Bytes().View() : std::string_view()};
}

}  // namespace

bool DownloadResponseLess::operator()(const DownloadResponseFields& a,
                                      const DownloadResponseFields& b) const {
    // Tuples compare element by element, so status decides only when hash, action id and index all
    // tie. Available (0) sorts before InProcess (1).
    return std::tuple(PresentFirst(a.hash), PresentFirst(a.actionID), PresentFirst(a.index), a.status) <
           std::tuple(PresentFirst(b.hash), PresentFirst(b.actionID), PresentFirst(b.index), b.status);
}

std::string FormatDownloadResponse(const DownloadResponse& response) {
    // For example, action 7 with no index or hash, Available, gives
    // "aid=7,index=null,hash=null,status=Available".
    return "aid=" + NumberText(response.actionID) + ",index=" + NumberText(response.index) +
           ",hash=" + (response.hash ? response.hash->ToHex() : std::string(kAbsent)) +
           ",status=" + StatusText(response.status);
}

DownloadResponse ParseDownloadResponse(std::string_view line) {
    const auto number = [line](std::optional<std::string_view> value) -> std::optional<std::uint32_t> {
        if (!value) return std::nullopt;
        std::uint32_t parsed = 0;
        // A value that does not read as an unsigned 32-bit decimal throws, and the message carries
        // the whole line rather than the bad field.
        if (ParseDecimalUInt32(ConstData(*value), parsed) != NumeralStatus::Success)
            throw NotADownloadResponse(std::string(line));
        return parsed;
    };
    try {
        PositionalValueReader values(line);
        DownloadResponse response;
        response.actionID = number(values.Next());
        response.index = number(values.Next());
        if (const std::optional<std::string_view> hash = values.Next()) {
            response.hash = Sha1FromHexText(*hash);
            // A hash value that Sha1FromHexText cannot read is refused rather than left absent.
            if (!response.hash) throw NotADownloadResponse(std::string(line));
        }
        const std::optional<std::string_view> status = values.Next();
        // An absent status never equals either text, so it falls to the throw.
        if (status == "Available")
            response.status = DownloadResponseStatus::Available;
        else if (status == "InProcess" || status == "NotAvailable")
            response.status = DownloadResponseStatus::InProcess;
        else
            throw NotADownloadResponse(std::string(line));
        if (!response.hash && !response.actionID) throw NotADownloadResponse(std::string(line));
        return response;
    } catch (const NextValueException&) {
        throw NotADownloadResponse(std::string(line));
    }
}

std::vector<DownloadResponse> ReadDownloadResponseList(DataReader& reader) {
    std::vector<DownloadResponse> responses;
    VersionedObjectListReceiver<DownloadResponseParser> receiver(responses);
    // Exceptions from the receiver propagate, so a bad line or version leaves no partial list.
    PumpLines(reader, receiver);
    return responses;
}

void WriteDownloadResponseList(const std::vector<DownloadResponse>& responses, DataReceiver& receiver) {
    WriteVersionedObjectList(responses, receiver, FormatDownloadResponse);
}

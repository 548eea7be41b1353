/*
 * Turns a parsed "plugin_*" document into a DownloadProgramMessage. KindOfMessage reads "message"
 * first, and the switch then reads only the members that kind needs. Each goes through
 * RequiredText or RequiredID, which fail on a missing member (NoSuchJSONValue, from the lookup) or
 * a null one (NullDownloadProgramMessageValue). A throw anywhere ends the read, so the caller gets
 * the whole message or nothing.
 */
#include "relay/download/external_programs/download_program_message.h"

#include <string_view>

namespace {

// The member's value, or none when it is null; NoSuchJSONValue when it is missing.
JSONValue* MemberOrNull(const JSONObject& object, std::string_view name) {
    JSONValue& value = *object.GetMember(name);
    return value.IsNull() ? nullptr : &value;
}

// Example: for {"message" : "remove", "protocol" : null}, "protocol" reaches this point and throws
// with its name in the text.
JSONValue& RequiredMember(const JSONObject& object, std::string_view name) {
    JSONValue* value = MemberOrNull(object, name);
    if (value == nullptr)
        throw NullDownloadProgramMessageValue("The download plugin message's \"" + std::string(name) +
                                             "\" is null");
    return *value;
}

std::string RequiredText(const JSONObject& object, std::string_view name) {
    return JSONStringCopy(RequiredMember(object, name));
}

std::uint64_t RequiredID(const JSONObject& object, std::string_view name) {
    // The cast keeps a negative value's bits: -1 becomes 18446744073709551615.
    return static_cast<std::uint64_t>(JSONAsInteger(RequiredMember(object, name)));
}

DownloadProgramMessageKind KindOfMessage(const JSONObject& object) {
    JSONValue* message = MemberOrNull(object, "message");
    if (message == nullptr) return DownloadProgramMessageKind::Unrecognized;
    // A "message" of a type other than string fails in JSONStringCopy rather than giving
    // Unrecognized.
    const std::string text = JSONStringCopy(*message);
    if (text == "add") return DownloadProgramMessageKind::Add;
    if (text == "remove") return DownloadProgramMessageKind::Remove;
    // Texts are compared exactly, so "Status" or " status" is Unrecognized.
    if (text == "status") return DownloadProgramMessageKind::Status;
    return DownloadProgramMessageKind::Unrecognized;
}

DownloadProgramStatus ReadStatusRecord(JSONValue& value) {
    const JSONObject& record = GetJSONObject(value);
    DownloadProgramStatus status;
    status.downloadID = RequiredID(record, "id");
    status.success = JSONAsBool(RequiredMember(record, "success"));
    // A record without "error" throws even when it reports success; null leaves the optional
    // empty.
    if (JSONValue* error = MemberOrNull(record, "error")) status.error = JSONStringCopy(*error);
    return status;
}

}  // namespace

DownloadProgramMessage ReadDownloadProgramMessage(JSONValue& document) {
    const JSONObject& object = GetJSONObject(document);
    DownloadProgramMessage message;
    message.kind = KindOfMessage(object);
    switch (message.kind) {
        case DownloadProgramMessageKind::Add:
            message.protocol = RequiredText(object, "protocol");
            message.location = RequiredText(object, "location");
            break;
        case DownloadProgramMessageKind::Remove:
            message.protocol = RequiredText(object, "protocol");
            break;
        case DownloadProgramMessageKind::Status:
            message.processID = RequiredID(object, "id");
            for (const SharingPtr<JSONValue>& record :
                 GetJSONArray(RequiredMember(object, "status")).GetItems())
                message.statuses.push_back(ReadStatusRecord(*record));
            break;
        // The other members of an unrecognized message are never looked at, so they may be missing
        // or malformed.
        case DownloadProgramMessageKind::Unrecognized:
            break;
    }
    return message;
}

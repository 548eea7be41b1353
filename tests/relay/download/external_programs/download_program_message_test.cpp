/*
 * Tests ReadDownloadProgramMessage, which turns parsed JSON into a DownloadProgramMessage of kind
 * Add, Remove, Status or Unrecognized. Read parses text with ParseJSON over a ConstDataReader and
 * passes the root value on; FailureOf turns any exception into its what() text. The tests show
 * that only exact message names are recognized and that other names are not an error. They also
 * show how a missing key, a mistyped value and a null value each fail with their own text.
 */
#include "relay/download/external_programs/download_program_message.h"

#include <gtest/gtest.h>

#include <string>

#include "base/const_data_reader.h"
#include "formats/json_parser.h"

namespace {

DownloadProgramMessage Read(const std::string& text) {
    ConstDataReader reader{ConstData(text)};
    return ReadDownloadProgramMessage(*ParseJSON(reader));
}

// The what() text of the failure, or "" when the message reads.
std::string FailureOf(const std::string& text) {
    // Read's result is thrown away; only whether it throws matters.
    try {
        Read(text);
        return "";
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

}  // namespace

TEST(DownloadProgramMessage, ReadsEachKind) {
    // Key order does not matter and unknown keys such as "extra" are ignored.
    const DownloadProgramMessage add =
        Read(R"({"location" : "/opt/plugins/test", "message" : "add", "protocol" : "test", "extra" : 1})");
    EXPECT_EQ(add.kind, DownloadProgramMessageKind::Add);
    EXPECT_EQ(add.protocol, "test");
    EXPECT_EQ(add.location, "/opt/plugins/test");

    // The protocol is kept as given, space and all.
    const DownloadProgramMessage remove = Read(R"({"message" : "remove", "protocol" : "te st"})");
    EXPECT_EQ(remove.kind, DownloadProgramMessageKind::Remove);
    EXPECT_EQ(remove.protocol, "te st");

    // The status id is the process id; each record's id names a download within that run.
    const DownloadProgramMessage status = Read(
        R"({"message" : "status", "id" : 1700000000, "status" : [)"
        R"({"id" : 3, "success" : true, "error" : null}, {"id" : 1, "success" : false, "error" : "no route"},)"
        R"({"id" : -1, "success" : false, "error" : null}]})");
    EXPECT_EQ(status.kind, DownloadProgramMessageKind::Status);
    EXPECT_EQ(status.processID, 1700000000u);
    ASSERT_EQ(status.statuses.size(), 3u);
    EXPECT_EQ(status.statuses[0].downloadID, 3u);
    EXPECT_TRUE(status.statuses[0].success);
    // A null error reads as an empty optional, not as an empty string.
    EXPECT_FALSE(status.statuses[0].error);
    EXPECT_EQ(status.statuses[1].downloadID, 1u);
    EXPECT_FALSE(status.statuses[1].success);
    EXPECT_EQ(status.statuses[1].error, "no route");
    // A download id of -1 is not refused; it reads back as UINT64_MAX.
    EXPECT_EQ(status.statuses[2].downloadID, UINT64_MAX);
}

TEST(DownloadProgramMessage, OtherMessageTextsHaveNoKind) {
    // Kinds are matched exactly, so "Add" is unrecognized; a null or empty message is unrecognized
    // too, and none of these throws even when the fields their kind would need are absent.
    for (const char* text : {R"({"message" : "Add", "protocol" : "test", "location" : "/x"})",
                             R"({"message" : "statuses"})", R"({"message" : null})", R"({"message" : ""})"})
        EXPECT_EQ(Read(text).kind, DownloadProgramMessageKind::Unrecognized) << text;
}

TEST(DownloadProgramMessage, RefusesMissingNullAndMistypedValues) {
    const struct {
        const char* text;
        const char* failure;
    } cases[] = {
        {R"({"protocol" : "test"})", "class NoSuchJSONValue"},
        {R"({"message" : "add", "protocol" : "test"})", "class NoSuchJSONValue"},
        {R"({"message" : "remove"})", "class NoSuchJSONValue"},
        {R"({"message" : "status", "status" : []})", "class NoSuchJSONValue"},
        {R"({"message" : "status", "id" : 1, "status" : [{"id" : 0, "success" : true}]})",
         "class NoSuchJSONValue"},
        {R"(["message", "add"])", "class JSONTypeMismatch"},
        {R"({"message" : 1})", "class JSONTypeMismatch"},
        {R"({"message" : "add", "protocol" : "test", "location" : ["/x"]})", "class JSONTypeMismatch"},
        {R"({"message" : "status", "id" : "1", "status" : []})", "class JSONTypeMismatch"},
        {R"({"message" : "status", "id" : 1.0, "status" : []})", "class JSONTypeMismatch"},
        {R"({"message" : "status", "id" : 1, "status" : {}})", "class JSONTypeMismatch"},
        {R"({"message" : "status", "id" : 1, "status" : [{"id" : 0, "success" : 1, "error" : null}]})",
         "class JSONTypeMismatch"},
        {R"({"message" : "status", "id" : 1, "status" : [{"id" : 0, "success" : false, "error" : 5}]})",
         "class JSONTypeMismatch"},
        {R"({"message" : "add", "protocol" : null, "location" : "/x"})",
         "The download plugin message's \"protocol\" is null"},
        {R"({"message" : "add", "protocol" : "test", "location" : null})",
         "The download plugin message's \"location\" is null"},
        {R"({"message" : "remove", "protocol" : null})",
         "The download plugin message's \"protocol\" is null"},
        {R"({"message" : "status", "id" : null, "status" : []})",
         "The download plugin message's \"id\" is null"},
        {R"({"message" : "status", "id" : 1, "status" : null})",
         "The download plugin message's \"status\" is null"},
        {R"({"message" : "status", "id" : 1, "status" : [{"id" : 0, "success" : null, "error" : null}]})",
         "The download plugin message's \"success\" is null"},
    };
    // The exact failure text is compared, so a different exception class or message fails the
    // case.
    for (const auto& each : cases) EXPECT_EQ(FailureOf(each.text), each.failure) << each.text;
}

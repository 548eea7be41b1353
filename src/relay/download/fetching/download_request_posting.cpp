/*
 * Asks the parent relay which download targets it can supply, posting them in batches and
 * collecting the parsed answers. UpstreamDownloadRequestURL checks the configured parent URL and
 * builds the address to post to. BatchDownloadRequests cuts the targets into spans.
 * PostDownloadRequests writes each span as a request body and hands it to PostBatch over one HTTP
 * session. PostBatch moves the body and the reply through temporary files and reads the reply into
 * responses. The first batch that yields nothing ends the loop.
 */
#include "relay/download/fetching/download_request_posting.h"

#include <exception>

#include "base/const_data_reader.h"
#include "foundation/data_stages.h"
#include "foundation/log_manager.h"
#include "foundation/temporary_files.h"
#include "foundation/whole_file.h"
#include "http/http_client.h"
#include "http/http_client_session.h"
#include "net/url.h"
#include "net/url_builders.h"
#include "relay/download/fetching/versioned_object_list.h"

namespace {

constexpr int kOK = 200;
// Only its length is used here: it starts each batch's byte count, because every posted body
// carries this line as well as the target lines.
constexpr std::string_view kVersionLine = "0\n";

// One batch's answer; none when it failed.
std::optional<std::vector<DownloadResponse>> PostBatch(const std::string& body, const std::string& url,
                                                       HTTPClientSession& session, std::uint64_t timeLimit,
                                                       GetStopFunctor& stop) {
    // Any std::exception thrown while writing the body, transferring or reading the reply becomes
    // an empty answer. The caller therefore sees one kind of failure.
    try {
        const TemporaryFileLocation requestFile;
        const TemporaryFileLocation replyFile;
        WriteWholeFile(ConstData(std::string_view(body)), requestFile.GetLocation());
        int status = 0;
        // The size limit passed here caps how much of the reply is received.
        const int result = TransferHTTP(url, requestFile.GetLocation(), replyFile.GetLocation(), "", nullptr,
                                        status, timeLimit, stop, session, kMostDownloadResponseBytes);
        // An over-limit reply is only logged here. Its result is not kSuccess, so the next check
        // still turns it into an empty answer.
        if (result == TransferResult::kBodyTooLarge)
            KVR_LOG("critical") << "DownloadRequest: the parent's reply is larger than the limit of "
                                << kMostDownloadResponseBytes << " bytes";
        // Both checks are needed: a transfer can complete with a non-200 status, and that reply is
        // not read as a list.
        if (result != TransferResult::kSuccess || status != kOK) return std::nullopt;
        const std::vector<Byte> reply = ReadWholeFile(replyFile.GetLocation());
        ConstDataReader reader{ConstData(reply.data(), reply.size())};
        return ReadDownloadResponseList(reader);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

NoParentRelayURL::NoParentRelayURL(const std::string& server)
    : ExceptionPL("The parent relay URL (\"Server1\") is not a URL: \"" + server + "\"") {}

std::string UpstreamDownloadRequestURL(const std::string& parentURL) {
    URL url;
    try {
        url = URL(ConstData(std::string_view(parentURL)));
    } catch (const std::exception&) {
        throw NoParentRelayURL(parentURL);
    }
    // Text that parses but lacks a scheme or a non-empty host, such as a bare relative path, is
    // refused just like text that does not parse.
    if (!url.Scheme() || !url.Host() || url.Host()->empty()) throw NoParentRelayURL(parentURL);
    // The name is added as one path component, after whatever path the parent URL already has.
    url.EditPath().AppendComponent("DownloadRequest").ApplyToURL();
    return url.ToString();
}

// A batch closes before the target that would make it too long; a target longer than a batch goes
// alone. A batch's body is its lines and the version line, each with its line feed.
std::vector<std::span<const DownloadRequestTarget>> BatchDownloadRequests(std::span<const DownloadRequestTarget> targets) {
    std::vector<std::span<const DownloadRequestTarget>> batches;
    std::size_t first = 0;
    std::size_t bodySize = 0;
    for (std::size_t position = 0; position < targets.size(); ++position) {
        const std::size_t lineSize = downloadRequestTargetText(targets[position]).size() + 1;
        // A batch is closed by reaching the target count or by the next line not fitting. With
        // kMostTargetsPerPost at 1000, position 1000 opens the second batch. A 5 MiB line closes
        // the batch before it, and the line after it closes its single-target batch, since 2 + 5
        // MiB already exceeds 4 MiB. Position 0 only opens the first batch.
        if (position == 0 || position - first == kMostTargetsPerPost || bodySize + lineSize > kMostBytesPerPost) {
            if (position != 0) batches.push_back(targets.subspan(first, position - first));
            first = position;
            bodySize = kVersionLine.size();
        }
        bodySize += lineSize;
    }
    // The last open batch is pushed here. Empty input gives no batches, so nothing is posted.
    if (!targets.empty()) batches.push_back(targets.subspan(first));
    return batches;
}

std::vector<DownloadResponse> PostDownloadRequests(std::span<const DownloadRequestTarget> targets,
                                                   const std::string& url, const ParentRelayConfiguration& parent,
                                                   std::uint64_t timeLimit, GetStopFunctor& stop) {
    // One session is made per call and reused for every batch.
    HTTPClientSession session = parent.MakeHTTPClientSession();
    std::vector<DownloadResponse> responses;
    for (const std::span<const DownloadRequestTarget> batch : BatchDownloadRequests(targets)) {
        std::string body;
        StringReceiver bodyText(body);
        WriteDownloadRequestTargetList(batch, bodyText);
        std::optional<std::vector<DownloadResponse>> answer = PostBatch(body, url, session, timeLimit, stop);
        // A failed batch stops later batches from being posted, but the responses already gathered
        // are still returned.
        if (!answer) break;
        responses.insert(responses.end(), answer->begin(), answer->end());
    }
    return responses;
}

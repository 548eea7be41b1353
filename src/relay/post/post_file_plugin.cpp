#include "relay/post/post_file_plugin.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "base/character_classes.h"
#include "crypto/openssl_hash.h"
#include "foundation/clocks.h"
#include "foundation/directory_iterator.h"
#include "foundation/file_operations.h"
#include "http/plugin_log_functor.h"
#include "net/url_info.h"
#include "relay/post/buffered_upload_unpacker.h"
#include "relay/post/upload_manager.h"
#include "relay/post/upload_result.h"
#include "settings/crash_report.h"

namespace {

constexpr const char* kPartialFilePrefix = "_";
constexpr const char* kOverloaded = "Overloaded buffer directory. Try again later.";
constexpr const char* kWillNotFit = "File too large: it will not fit in the relay's free disk space.";

// The failures that make the partial file worthless: it is deleted, and the client told why.
std::optional<std::string> TextOfDiscardingFailure() {
    try {
        throw;
    } catch (const GUIDNotInHashMap&) {
        return "GUID not found in hash map.  Upload may have been interrupted.";
    } catch (const HashMismatch&) {
        return "Hash mismatch.  File may have been corrupted.";
    } catch (const FileSizeMismatch&) {
        return "File size mismatch.  File may have been corrupted.";
    } catch (...) {
        return std::nullopt;
    }
}

bool DigestMatchesText(const DigestRecord& digest, const std::string& text) {
    try {
        return DigestRecordsEqual(digest, DigestRecordFromHex(text));
    } catch (const std::exception&) {
        return false;
    }
}

// An admission of a removed file ends with it.
void RemoveStalePartials(const FileLocation& folder, TimeValue oldest, UploadAdmissions& admissions) {
    for (DirectoryScan scan(folder, "_*"); scan.IsValid(); scan.Next()) {
        const DirectoryEntry& entry = scan.Current();
        if (entry.IsDirectory() || entry.GetLastWriteTime() >= oldest) continue;
        try {
            RemoveFile(entry.GetLocation());
            admissions.Forget(entry.GetLocation());
        } catch (const std::exception&) {
        }
    }
}

// The size a request says the upload has at least: its total, or past the range's end when it gives
// none.
std::uint64_t DeclaredTotal(const UploadQuery& query) {
    if (query.total != 0) return query.total;
    return std::max(query.end, query.end + 1);
}

}  // namespace

struct PostFilePlugIn::Upload {
    Upload(UploadQuery query, const FileLocation& temporaryFolder, UploadAdmissions::Limits limits)
        : query(std::move(query)),
          partial(temporaryFolder.MakeChild((kPartialFilePrefix + this->query.Key()).c_str())),
          limits(std::move(limits)) {}

    UploadQuery query;
    PartialUploadFile partial;
    UploadAdmissions::Limits limits;  // of the folders it counts against
    std::optional<UploadAdmissions::Claim> claim;
};

PostFilePlugIn::PostFilePlugIn(const PostFileOptionsManager& options, Event& stopEvent,
                               std::int64_t cleaningPeriod, Clock clock, FileHasher hashFile)
    : HTTPPlugIn("PostFile", true),
      m_options(options),
      m_stopEvent(stopEvent),
      m_cleaningPeriod(cleaningPeriod),
      m_hashFile(hashFile ? std::move(hashFile)
                          : FileHasher([](const FileLocation& file) { return HashFile(file, ContentHashDigest()); })),
      m_hashSets(clock),
      m_admissions(options.GetTimeout(), clock) {
    AddName("cgi-bin/vtdaruravidu/PostFile.exe");
    m_cleaner.Start([this, bufferTemporary = options.GetBufferTemporaryFolder(),
                     webTemporary = options.GetWebTemporaryFolder()] {
        CleanTemporaryFolders(bufferTemporary, webTemporary);
    });
}

PostFilePlugIn::~PostFilePlugIn() {
    m_closing.Set();
    m_cleaner.JoinAll();
}

void PostFilePlugIn::HandleRequest(std::unique_ptr<HTTPPlugInInterface> interface) {
    HTTPClientWriter writer(*interface);
    std::unique_ptr<Upload> upload;
    try {
        interface->SetTimeout(m_options.GetTimeout());
        const std::uint64_t held = RunWithMiniDumpGuard([&] { return HandleUpload(*interface, upload); });
        // The claim ends before the answer, so that the client's next range finds it free.
        upload.reset();
        SendUploadResult(writer, held);
    } catch (...) {
        SendFailure(*interface, writer, std::move(upload));
    }
    // A range that was not taken (it started elsewhere, or failed) is still read to its end.
    DropRestOfBody(*interface);
}

std::uint64_t PostFilePlugIn::HandleUpload(HTTPPlugInInterface& interface, std::unique_ptr<Upload>& upload) {
    if (interface.Request().Method().View() != "POST")
        throw UploadRefused("this script only accepts POST operations");
    const URLInfo url{ConstData(std::string_view(interface.Request().URL()))};
    UploadQuery query = ParseUploadQuery(url.HasQuery() ? url.GetQuery().View() : std::string_view());
    if (query.IsWebUpload()) {
        upload =
            std::make_unique<Upload>(std::move(query), m_options.GetWebTemporaryFolder(), WebUploadLimits());
        return HandleWebUpload(interface, *upload);
    }
    upload = std::make_unique<Upload>(std::move(query), m_options.GetBufferTemporaryFolder(),
                                      BufferedUploadLimits());
    return HandleBufferedUpload(interface, *upload);
}

// "Uploads" is counted whole: finished web uploads lie in a folder per hash.
UploadAdmissions::Limits PostFilePlugIn::WebUploadLimits() {
    return {.counters = m_webCounters,
            .folders = {{m_options.GetUploadsFolder(), true}, {m_options.GetWebTemporaryFolder()}},
            .maxCount = m_options.GetUploadsDirectoryMaxCount(),
            .maxBytes = m_options.GetUploadsDirectoryMaxSize()};
}

UploadAdmissions::Limits PostFilePlugIn::BufferedUploadLimits() {
    return {.counters = m_bufferCounters,
            .folders = {{m_options.GetSha1Folder()}, {m_options.GetBufferTemporaryFolder()}},
            .maxCount = m_options.GetBufferDirectoryMaxCount(),
            .maxBytes = m_options.GetBufferDirectoryMaxSize()};
}

void PostFilePlugIn::AdmitRange(Upload& upload) {
    switch (upload.claim->Admit(upload.limits, DeclaredTotal(upload.query))) {
        case UploadAdmissions::Admission::Admitted:
            return;
        case UploadAdmissions::Admission::Overloaded:
            throw UploadRefused(kOverloaded);
        case UploadAdmissions::Admission::WillNotFit:
            throw UploadRefused(kWillNotFit);
    }
}

std::uint64_t PostFilePlugIn::HandleWebUpload(HTTPPlugInInterface& interface, Upload& upload) {
    const UploadQuery& query = upload.query;
    const bool finishing = query.guid && query.sha1;
    if (!query.guid || finishing) CheckHashAndSize(query);
    CreateDirectoryTree(m_options.GetUploadsFolder());
    CreateDirectoryTree(m_options.GetWebTemporaryFolder());
    std::optional<UploadAdmissions::Claim> claim = m_admissions.TryClaim(upload.partial);
    if (!claim) throw LockedHashSetInUse();
    upload.claim.emplace(std::move(*claim));
    if (finishing) return FinishUpload(upload);
    const std::uint64_t held = WriteChunk(interface, upload);
    if (!query.guid && held >= query.total) FinishUpload(upload);
    return held;
}

std::uint64_t PostFilePlugIn::HandleBufferedUpload(HTTPPlugInInterface& interface, Upload& upload) {
    CheckHashAndSize(upload.query);
    CreateDirectoryTree(m_options.GetBufferDirectory());
    CreateDirectoryTree(m_options.GetBufferTemporaryFolder());
    CreateDirectoryTree(m_options.GetSha1Folder());
    // Two chunks of one upload at once would both append at the same offset. The request holding the
    // claim may be checking the whole file, which it deletes when the check fails: only that request
    // may answer the total, since a child relay deletes its copy on hearing it.
    std::optional<UploadAdmissions::Claim> claim = m_admissions.TryClaim(upload.partial);
    if (!claim) return std::min(upload.partial.Size(), upload.query.total - 1);
    upload.claim.emplace(std::move(*claim));
    return StoreBufferedChunk(interface, upload);
}

// A range is taken only at the partial file's end, so the hash covers every byte of the file once,
// in file order.
std::uint64_t PostFilePlugIn::WriteChunk(HTTPPlugInInterface& interface, Upload& upload) {
    const UploadQuery& query = upload.query;
    const std::uint64_t held = upload.partial.Size();
    if (query.start != held) return held;
    AdmitRange(upload);
    try {
        std::unique_ptr<LockedHashSet> hash;
        if (query.start == 0) {
            hash = m_hashSets.Create(query.Key());
            hash->Begin();
        } else {
            hash = m_hashSets.Lock(query.Key());
        }
        return upload.partial.Append(interface, query.ChunkLength(), hash.get());
    } catch (const GUIDNotInHashMap&) {
        // The hash of the bytes held is gone (the relay restarted): the client starts over.
        upload.partial.Remove();
        return 0;
    }
}

std::uint64_t PostFilePlugIn::FinishUpload(Upload& upload) {
    const UploadQuery& query = upload.query;
    const std::unique_ptr<LockedHashSet> hash = m_hashSets.Lock(query.Key());
    hash->End();
    if (!DigestMatchesText(hash->GetDigest(), *query.sha1)) throw HashMismatch();
    if (upload.partial.Size() != query.total) throw FileSizeMismatch();
    const FileLocation folder = m_options.GetUploadsFolder().MakeChild(query.sha1->c_str());
    CreateDirectoryIfMissing(folder);
    ReplacePath(upload.partial.Location(), folder.MakeChild(query.wwwname->c_str()));
    return query.total;
}

std::uint64_t PostFilePlugIn::StoreBufferedChunk(HTTPPlugInInterface& interface, Upload& upload) {
    const UploadQuery& query = upload.query;
    PartialUploadFile& partial = upload.partial;
    if (query.start == partial.Size()) {
        AdmitRange(upload);
        partial.Append(interface, query.ChunkLength(), nullptr);
    }
    const std::uint64_t held = partial.Size();
    if (held != query.total) return held;
    const std::string digest = DigestRecordToText(m_hashFile(partial.Location()));
    if (!Ascii::EqualIgnoringCase(std::string_view(digest), std::string_view(*query.sha1))) throw HashMismatch();
    if (UploadManager::Instance()) {
        ReplacePath(partial.Location(), m_options.GetSha1Folder().MakeChild(query.sha1->c_str()));
        return held;
    }
    // An upload that cannot be unpacked is of no use: kept, it would be answered as complete for
    // days while nothing came of it.
    try {
        UnpackBufferedUpload(partial.Location(), {.temporaryFolder = m_options.GetBufferTemporaryFolder(),
                                                  .sha1Folder = m_options.GetSha1Folder(),
                                                  .computerFolderCount = m_options.GetComputerFolderCount(),
                                                  .byteLimit = m_options.GetCompressedFileMaxSize()});
    } catch (...) {
        partial.Remove();
        throw;
    }
    partial.Remove();
    return held;
}

void PostFilePlugIn::SendUploadResult(ClientWriter& writer, std::uint64_t held) {
    const UploadResult result{.held = held,
                              .throttle = m_options.GetThrottleKBPS() / (1 + m_bufferCounters.GetUnderscoreCount()),
                              .chunkSize = m_options.GetChunkSize()};
    SendPlainTextResponseWithHeaders(writer, FormatUploadResultBody(result), FormatUploadResultHeaderLine(result),
                                     200, false, false);
}

// The partial file of a failure that makes it worthless goes while the claim is held, so that no other
// request writes to it meanwhile and the claim's end sees the upload's admission end; the claim then
// ends before the answer.
void PostFilePlugIn::SendFailure(HTTPPlugInInterface& interface, ClientWriter& writer,
                                 std::unique_ptr<Upload> upload) {
    std::string text = CurrentExceptionText();
    if (std::optional<std::string> discarding = TextOfDiscardingFailure()) {
        text = std::move(*discarding);
        try {
            if (upload) upload->partial.Remove();
        } catch (const std::exception& error) {
            text += std::string("\r\n") + error.what();
        }
    }
    upload.reset();
    PlugInLogFunctor(interface, "PostFile: ").Log("\r\nError: " + text);
    try {
        if (!interface.Request().ReplyStarted()) SendPlainTextResponse(writer, text, 200, false, false);
    } catch (...) {
    }
}

// The hashes of uploads given up go with their partial files: finishing uploads also drop them, but
// those may never come. So do the admissions of uploads given up, which a new upload also ends when
// they passed the time-out; without one, the admission of an upload given up lasts until its partial
// file goes, here after "CleanupHours" or sooner by hand.
void PostFilePlugIn::CleanTemporaryFolders(const FileLocation& bufferTemporary, const FileLocation& webTemporary) {
    while (!m_closing.WaitWithHandle(m_stopEvent.Descriptor(), m_cleaningPeriod)) {
        m_hashSets.RemoveStale();
        try {
            m_admissions.EndAbandoned();
            const TimeValue oldest = GetCurrentUTCTime() - GetCleanupInterval();
            RemoveStalePartials(bufferTemporary, oldest, m_admissions);
            RemoveStalePartials(webTemporary, oldest, m_admissions);
        } catch (const std::exception&) {
        }
    }
}

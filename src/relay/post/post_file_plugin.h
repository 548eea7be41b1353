// PostFilePlugIn: resumable, chunked file uploads at "cgi-bin/vtdaruravidu/PostFile.exe" (name
// "PostFile"). A client, or a child relay's upload manager (upload_manager.h), POSTs a file in ranges
// (upload_query.h); each range is appended at the end of the upload's partial file, and the answer
// says how much the relay now holds, so an interrupted upload resumes where the relay's copy ends.
//
// Two kinds of upload (folders in post_file_options_manager.h):
// - web uploads ("wwwname" given): partial "_<key>" in the served folder's "Temp", hashed while they
//   arrive (upload_hash_sets.h). Without "guid" the range that completes the file finishes it; with
//   "guid", ranges without "sha1" only add bytes and one request with "sha1" finishes it (its body is
//   not used). Finishing compares the hash with "sha1" and the size with T and moves the file to
//   "Uploads/<sha1>/<wwwname>", where the server serves it.
// - buffered uploads (no "wwwname"): partial "_<key>" in the buffer's "Temp". The range that
//   completes the file has the whole file hashed and compared with "sha1" (either case); the file
//   then becomes "sha1/<sha1>" while an upload manager runs (UploadManager::Instance), which carries
//   it to the parent, or is unpacked per computer (buffered_upload_unpacker.h).
// A range that does not start at the partial file's size writes nothing and is answered with that
// size.
//
// Limits: each kind counts against its folders, web uploads "Uploads" (all it holds) and the served
// folder's "Temp" ("UploadsDirectoryMaxSize", "UploadsDirectoryMaxCount"), buffered uploads the
// buffer's "sha1" and "Temp" ("BufferDirectoryMaxSize", "BufferDirectoryMaxCount"). A new upload is
// refused with the overload text while its folders, with what the uploads under way still have to
// send, hold more files or bytes than the limits, or while it would fit in the free disk space less
// a margin only without what those still have to send; once let in, an upload is never refused for
// room (one idle for "TimeoutSeconds" is let in again as a new one; with "TimeoutSeconds" 0 an
// upload stays let in until it finishes or fails or its partial file goes). Only an upload whose
// declared total does not fit in the free disk space less the margin even alone is refused, at
// once, with "File too large: it will not fit in the relay's free disk space.". So an upload waits
// at most until those under way are done or idle, a limit is passed by at most the last upload let
// in, and a refused range writes nothing (upload_admissions.h).
//
// One request works on an upload at a time: a second request for the same partial file gets the size
// as it is but never the total, which only the request that checked the file answers (buffered), or
// fails with LockedHashSetInUse (web).
//
// The answer (upload_result.h): status 200, "x-kvr-upload-result: Success=<held>,<throttle>,<chunk>"
// and the body "Success: <held>,<throttle>,<chunk>", where the throttle is "ThrottleKBPS" divided by
// one more than the partial buffered uploads found by the last count, and the chunk size is the
// plug-in's "ChunkSize". A failure is answered with status 200 and its text as the plain-text body,
// without that header, after the rest of the body was read; it is logged through the request's
// debug log as "PostFile: \r\nError: <text>". Three failures also delete the partial file:
// GUIDNotInHashMap, HashMismatch and FileSizeMismatch, each with its text (post_file_plugin.cpp). A
// later web range that finds no hash, after a restart for one, instead deletes the partial file and
// is answered 0, so the client starts over.
//
// Each request has "TimeoutSeconds" (read when the options were built) to make progress; 0: no limit.
//
// A cleaning thread removes, every hour and until the stop event, partial files ("_...") in both
// "Temp" folders (as they were when the plug-in was built) older than "CleanupHours", and the hashes
// of web uploads unused for as long; it also ends the admissions of uploads gone idle and of those
// whose partial file was removed by hand.
//
// Threads: requests run on the server's plug-in threads, many at once; the hash sets, the admissions
// (with the claims) and the counters guard themselves. The options and the stop event are not owned
// and outlive the plug-in. The destructor ends the cleaning thread (it does not wait for the stop event).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/event.h"
#include "foundation/locked_counters.h"
#include "foundation/thread_group.h"
#include "http/cgi_response.h"
#include "http/http_plugin.h"
#include "relay/post/partial_upload_file.h"
#include "relay/post/post_file_options_manager.h"
#include "relay/post/upload_admissions.h"
#include "relay/post/upload_hash_sets.h"
#include "relay/post/upload_query.h"

class HashMismatch : public DebuggableException, public NonDumpableException {};
class FileSizeMismatch : public DebuggableException, public NonDumpableException {};

class PostFilePlugIn : public HTTPPlugIn {
  public:
    static constexpr std::int64_t kCleaningPeriod = 3'600'000'000;  // microseconds

    // The SHA-1 of a finished buffered upload's file (HashFile by default).
    using FileHasher = std::function<DigestRecord(const FileLocation&)>;

    // Monotonic microseconds of the hash sets and the admissions.
    using Clock = std::function<std::int64_t()>;

    // `cleaningPeriod`, `clock` and `hashFile` are for tests.
    PostFilePlugIn(const PostFileOptionsManager& options, Event& stopEvent,
                   std::int64_t cleaningPeriod = kCleaningPeriod, Clock clock = {}, FileHasher hashFile = {});
    ~PostFilePlugIn() override;

    void HandleRequest(std::unique_ptr<HTTPPlugInInterface> interface) override;

    HashSetMap& HashSets() { return m_hashSets; }

  private:
    // One request's upload: its query, its partial file, the folders it counts against and its claim.
    struct Upload;

    // Answers the size the relay holds of the upload after this request.
    std::uint64_t HandleUpload(HTTPPlugInInterface& interface, std::unique_ptr<Upload>& upload);
    std::uint64_t HandleWebUpload(HTTPPlugInInterface& interface, Upload& upload);
    std::uint64_t HandleBufferedUpload(HTTPPlugInInterface& interface, Upload& upload);
    UploadAdmissions::Limits WebUploadLimits();
    UploadAdmissions::Limits BufferedUploadLimits();
    // UploadRefused with the overload or the will-not-fit text. Under the upload's claim.
    static void AdmitRange(Upload& upload);
    std::uint64_t WriteChunk(HTTPPlugInInterface& interface, Upload& upload);
    std::uint64_t FinishUpload(Upload& upload);
    std::uint64_t StoreBufferedChunk(HTTPPlugInInterface& interface, Upload& upload);
    void SendUploadResult(ClientWriter& writer, std::uint64_t held);
    void SendFailure(HTTPPlugInInterface& interface, ClientWriter& writer, std::unique_ptr<Upload> upload);
    void CleanTemporaryFolders(const FileLocation& bufferTemporary, const FileLocation& webTemporary);

    const PostFileOptionsManager& m_options;
    Event& m_stopEvent;
    std::int64_t m_cleaningPeriod;
    FileHasher m_hashFile;
    LockedCounters m_bufferCounters;
    LockedCounters m_webCounters;
    HashSetMap m_hashSets;
    UploadAdmissions m_admissions;  // after the counters: its reservations go first
    Event m_closing;
    ThreadGroup m_cleaner;  // last: its thread ends before the rest goes
};

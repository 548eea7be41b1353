// UploadAdmissions: which uploads a request is working on now (claims) and which uploads hold room in
// their folders (admissions), for the post-file plug-in (post_file_plugin.h). Both are kept per
// partial file, by its path, in memory only.
//
// Claims. A request claims the partial file before it looks at the file's size and holds the claim
// until it has done with the file; a second request for the same upload finds the claim taken and
// does not wait for it. So two requests never write one partial file at once, and an upload's
// admission is only ever changed by the one request that holds its claim.
//
// Admissions. Before a range is written its upload must be admitted (Claim::Admit). An upload that
// is not admitted is admitted as a new one:
//   - refused, WillNotFit, when what it still has to send (its declared total less what its
//     partial file holds) does not fit in the free space of its folder's file system less
//     kFreeSpaceMargin, with nothing else counted: it cannot fit even alone;
//   - refused, Overloaded, when it fits alone but not beside what all admitted uploads still have
//     to send: it waits for the room they hold;
//   - refused, Overloaded, when its folders, with the room admitted uploads reserve, hold more files
//     or more bytes than their limits (LockedCounters::ReserveUnlessOver), its own partial file
//     left out: an upload is never kept out by its own bytes;
//   - otherwise admitted: it reserves what it still has to send, and a file while it has none.
// An admitted upload is never refused for room: only a declared total that grows past what it
// reserves is checked again, alone against the free space (WillNotFit), and then reserved even
// beyond what the others leave free. When a claim ends, the reservation is brought down to
// what is still to come, so that the bytes written are counted once, by the disk. So a limit is
// passed by no more than the last upload admitted, and one upload larger than the limit goes
// through alone. Two requests for one upload never race for its admission (the claim lets one in);
// uploads admitted at once are let in one after another, each seeing the room of those before.
//
// An admission ends when its upload finishes or fails: its partial file is gone as its claim ends
// (moved on, or deleted). It also ends when the file goes otherwise: Forget is told, or, for a file
// removed by hand, EndAbandoned finds it gone. With a time-out, it ends too when it has made no
// progress (its file did not grow) for longer than that: its next range is then admitted as a new
// one, and its partial file counts as held for the others. With none (0), an upload given up holds
// its room until its partial file goes (the plug-in's cleaning removes it in the end). After a
// restart every upload is admitted again as a new one.
//
// Thread-safety: every member may be called from any thread. One lock guards the table; it is never
// held while a directory is counted or a file is looked at, and the counters' lock is taken inside
// it (never the other way round). A Claim is let go by whichever thread destroys it. The admissions
// must outlive their claims, and the counters of every Limits the admissions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/file_location.h"
#include "foundation/locked_counters.h"
#include "relay/post/partial_upload_file.h"

class UploadAdmissions {
  public:
    // Bytes of the file system that uploads never take: other writers (the logs, the download cache,
    // the databases) keep room to work.
    static constexpr std::uint64_t kFreeSpaceMargin = 64ull * 1024 * 1024;

    // Monotonic microseconds; tests step it.
    using Clock = std::function<std::int64_t()>;
    // The bytes the file system holding a folder can still take (GetAvailableDiskSpace).
    using FreeSpaceReader = std::function<std::uint64_t(const FileLocation& folder)>;

    // The folders an upload's files count against, and their limits.
    struct Limits {
        LockedCounters& counters;
        LockedCounters::CountedDirectories folders;
        std::uint64_t maxCount;
        std::uint64_t maxBytes;
    };

    enum class Admission { Admitted, Overloaded, WillNotFit };

    class Claim {
      public:
        Claim(UploadAdmissions& owner, std::string key, PartialUploadFile partial)
            : m_owner(&owner), m_key(std::move(key)), m_partial(std::move(partial)) {}
        Claim(Claim&& other) noexcept
            : m_owner(other.m_owner), m_key(std::move(other.m_key)), m_partial(std::move(other.m_partial)) {
            other.m_owner = nullptr;
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        Claim& operator=(Claim&&) = delete;
        // Lets the partial file go; its admission ends with the file, or holds what it still lacks.
        ~Claim();

        // Admits the upload for a range about to be written, the upload declaring `total` bytes in all.
        // Refused, nothing changes. Failures to read the free space are thrown.
        Admission Admit(const Limits& limits, std::uint64_t total);

      private:
        UploadAdmissions* m_owner;
        std::string m_key;
        PartialUploadFile m_partial;
    };

    // `timeout`: microseconds without progress after which an unclaimed upload loses its admission;
    // 0: never.
    explicit UploadAdmissions(std::int64_t timeout, Clock clock = {}, FreeSpaceReader freeSpace = {});
    UploadAdmissions(const UploadAdmissions&) = delete;
    UploadAdmissions& operator=(const UploadAdmissions&) = delete;

    // None while another claim holds the partial file.
    std::optional<Claim> TryClaim(const PartialUploadFile& partial);
    // The partial file was removed by someone holding no claim: its admission ends, unless a request
    // claims the file now (its claim's end then sees it gone).
    void Forget(const FileLocation& partial);
    // Ends the admissions of uploads given up: those that made no progress for longer than the
    // time-out, and those no request holds whose partial file is gone (each is looked at).
    void EndAbandoned();
    // What the admitted uploads still have to send, in bytes.
    std::uint64_t ReservedBytes();

  private:
    // An admitted upload.
    struct Admitted {
        std::uint64_t total;
        std::uint64_t size;  // of its partial file, when last looked at
        std::int64_t lastProgress;
        LockedCounters::Reservation room;
    };
    struct Entry {
        bool claimed = false;
        std::uint64_t claim = 0;  // the number of its last claim
        std::optional<Admitted> admitted;
    };
    // The file as a request found it.
    struct Seen {
        bool exists;
        std::uint64_t size;
    };

    static Seen Look(const PartialUploadFile& partial);
    static LockedCounters::Room StillToCome(const Seen& seen, std::uint64_t total);
    Admission Admit(const std::string& key, const PartialUploadFile& partial, const Limits& limits,
                    std::uint64_t total);
    void Release(const std::string& key, const PartialUploadFile& partial);
    static bool FitsAlone(std::uint64_t freeSpace, std::uint64_t bytes);
    // Ends the admissions of unclaimed uploads whose partial file is gone; takes m_lock.
    void EndGone();
    // Under m_lock.
    bool FitsLocked(std::uint64_t freeSpace, std::uint64_t more) const;
    void ResizeLocked(Admitted& admitted, LockedCounters::Room room);
    void EndLocked(Entry& entry);
    bool ExpiredLocked(const Admitted& admitted, std::int64_t now) const;
    void EndExpiredLocked(std::int64_t now);

    const std::int64_t m_timeout;
    const Clock m_clock;
    const FreeSpaceReader m_freeSpace;
    std::mutex m_lock;
    std::map<std::string, Entry> m_entries;  // by partial path; under m_lock
    std::uint64_t m_claims = 0;              // claims handed out; under m_lock
    // What admitted uploads, and those being admitted, still have to send; under m_lock.
    std::uint64_t m_toCome = 0;
};

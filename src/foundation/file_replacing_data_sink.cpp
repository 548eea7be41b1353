/*
 * Streams bytes into a temporary file that End swaps over the target. Open only records the
 * locations, Begin makes the temporary file and attaches the writer, Receive writes through it,
 * and End copies the old file's mode before replacing it. Resetting m_temporary is how every path
 * discards an unfinished temporary file.
 */
#include "foundation/file_replacing_data_sink.h"

#include "foundation/file_item.h"
#include "foundation/file_operations.h"

namespace {

constexpr int kOpenAttempts = 6;

}  // namespace

void FileReplacingDataSink::Open(const FileLocation& target, const FileLocation& temporaryFolder) {
    m_temporary.reset();
    m_target = target;
    m_temporaryFolder = temporaryFolder;
}

// A name is made atomically, but opening it may still fail (a file system that is full or goes
// away): each attempt takes a new name.
void FileReplacingDataSink::Begin() {
    m_temporary.reset();
    if (m_target.IsEmpty()) throw EmptyFileLocationError();
    FileLocation folder = m_temporaryFolder.IsEmpty() ? GetContainingFolder(m_target) : m_temporaryFolder;
    for (int attempt = 1;; ++attempt) {
        try {
            if (m_makeFoldersAgain)
                m_temporary.emplace(folder, InKeptFolder{});
            else
                m_temporary.emplace(folder);
            break;
        } catch (const FileIOError&) {
            // The sixth failure passes on; each earlier one just retries with a fresh name.
            if (attempt == kOpenAttempts) throw;
        }
    }
    m_writer.Attach(m_temporary->GetPath(), 0);
}

void FileReplacingDataSink::Receive(const Byte* begin, const Byte* end) {
    m_writer.Write(begin, end);
}

void FileReplacingDataSink::End() {
    if (m_target.IsEmpty() || !m_temporary) throw EmptyFileLocationError();
    try {
        FileAttributes old(m_target);
        if (old.Exists() && !old.IsDirectory()) m_temporary->GetPath().SetMode(old.Mode());
        if (m_makeFoldersAgain)
            WriteMakingFolderAgain(GetContainingFolder(m_target),
                                   [this] { m_temporary->ReplaceTo(m_target); });
        else
            m_temporary->ReplaceTo(m_target);
    } catch (...) {
        // Dropped on failure too, so a failed End leaves no temporary file, and a second End
        // throws EmptyFileLocationError until Begin runs again.
        m_temporary.reset();
        throw;
    }
    m_temporary.reset();
}

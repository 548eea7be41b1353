/*
 * Drives the file operations on real files inside a fresh temporary folder per test. Each test
 * calls an operation and then checks what is on disk: contents, permission bits, modification
 * time, leftover names and the error type thrown. The error types show the rules. Moves and new
 * copies never replace, replaces keep the source's mode, and removals follow no links. A write
 * into a vanished folder recreates it once and logs that. Helpers in the fixture read the disk
 * back with std::filesystem and stat, independent of the code under test.
 */
#include "foundation/file_operations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "foundation/directory_iterator.h"
#include "foundation/file_item.h"
#include "foundation/temporary_files.h"
#include "foundation/whole_file.h"
#include "support/captured_log.h"
#include "support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

// Every helper resolves names relative to m_folder, so tests can use short relative paths such as
// dir/f.
class FileOperations : public ::testing::Test {
  protected:
    FileLocation At(const std::string& name) { return FileLocation((m_folder / name).c_str()); }
    FileLocation Write(const std::string& name, const std::string& content) {
        // Binary mode writes the content byte for byte, with no newline translation.
        std::ofstream(m_folder / name, std::ios::binary) << content;
        return At(name);
    }
    std::string Read(const std::string& name) { return ReadFileText(At(name)); }
    // symlink_status counts a dangling link as present, so a leftover link is still seen after a
    // removal.
    bool Exists(const std::string& name) { return fs::exists(fs::symlink_status(m_folder / name)); }
    unsigned Mode(const std::string& name) {
        struct stat status;
        // Masking with 07777 keeps permission and special bits and drops the file type. A stat
        // failure yields 0, which no checked mode equals.
        return ::stat((m_folder / name).c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }
    auto FileTimeInMicroseconds(const std::string& name) {
        // Copies are compared at microsecond precision, so finer differences in the stored times
        // are not tested.
        return std::chrono::floor<std::chrono::microseconds>(
            fs::last_write_time(m_folder / name).time_since_epoch());
    }
    // Names in the folder other than the ones a test made: what an operation left behind.
    int CountEntries() {
        // Counts only the top level of the folder.
        return static_cast<int>(std::distance(fs::directory_iterator(m_folder.Path()), {}));
    }

    TemporaryFolder m_folder;
};

}  // namespace

TEST_F(FileOperations, MoveNeverReplaces) {
    Write("a", "A");
    Write("b", "B");
    // The refused move must leave both files untouched. A missing source and a missing target
    // parent give different error types.
    EXPECT_THROW(MovePath(At("a"), At("b")), FileFoundError);
    EXPECT_EQ(Read("a"), "A");
    EXPECT_EQ(Read("b"), "B");

    MovePath(At("a"), At("c"));
    EXPECT_FALSE(Exists("a"));
    EXPECT_EQ(Read("c"), "A");

    EXPECT_THROW(MovePath(At("missing"), At("d")), FileNotFoundError);
    EXPECT_THROW(MovePath(At("c"), At("no/d")), FileMoveError);
    // An empty source is reported as a move failure here, while ReplacePath reports an empty
    // location with its own error.
    EXPECT_THROW(MovePath(FileLocation(), At("d")), FileMoveError);

    fs::create_directory(m_folder / "dir");
    MovePath(At("dir"), At("moved"));
    EXPECT_TRUE(fs::is_directory(m_folder / "moved"));
}

TEST_F(FileOperations, ReadOnlyFilesAreMovedWithTheirModeAndRemoved) {
    Write("ro", "x");
    ::chmod((m_folder / "ro").c_str(), 0444);
    // Mode 0444 reads as read-only, yet the move keeps that mode and RemoveFile still deletes the
    // file.
    EXPECT_TRUE(FileAttributes(At("ro")).IsReadOnly());
    MovePath(At("ro"), At("ro2"));
    EXPECT_EQ(Mode("ro2"), 0444u);
    RemoveFile(At("ro2"));
    EXPECT_FALSE(Exists("ro2"));
}

TEST_F(FileOperations, ReplaceIsOneAtomicStep) {
    Write("new", "new content");
    Write("target", "old");
    ::chmod((m_folder / "new").c_str(), 0640);
    // The target takes the source's content and its 0640 mode, and the source name is gone
    // afterwards.
    ReplacePath(At("new"), At("target"));
    EXPECT_EQ(Read("target"), "new content");
    EXPECT_EQ(Mode("target"), 0640u);
    EXPECT_FALSE(Exists("new"));

    Write("new", "x");
    fs::create_directory(m_folder / "dir");
    // A directory target is refused, and both the source file and the directory survive the
    // attempt.
    EXPECT_THROW(ReplacePath(At("new"), At("dir")), DirectoryFoundError);
    EXPECT_EQ(Read("new"), "x");
    EXPECT_TRUE(fs::is_directory(m_folder / "dir"));
    EXPECT_THROW(ReplacePath(At("missing"), At("target")), FileNotFoundError);
    EXPECT_THROW(ReplacePath(At("new"), FileLocation()), EmptyFileLocationError);
}

TEST_F(FileOperations, CopiesLandCompleteOrNotAtAll) {
    std::string content(100000, 'c');
    Write("src", content);
    ::chmod((m_folder / "src").c_str(), 0640);
    // A new copy carries content, mode and modification time. 100000 bytes make sure more than a
    // trivial size is copied.
    CopyNewFile(At("src"), At("copy"));
    EXPECT_EQ(Read("copy"), content);
    EXPECT_EQ(Mode("copy"), 0640u);
    EXPECT_EQ(FileTimeInMicroseconds("copy"), FileTimeInMicroseconds("src"));

    EXPECT_THROW(CopyNewFile(At("src"), At("copy")), FileFoundError);
    EXPECT_THROW(CopyNewFile(At("missing"), At("other")), FileNotFoundError);
    fs::create_directory(m_folder / "dir");
    EXPECT_THROW(CopyNewFile(At("dir"), At("other")), FileCopyError);
    EXPECT_THROW(CopyNewFile(At("src"), At("no/other")), FileCopyError);

    Write("target", "old");
    ::chmod((m_folder / "target").c_str(), 0444);
    // CopyPath replaces even a read-only target. A failed CopyPath leaves the old target in place
    // and leaves no temporary name, as the count of 4 checks.
    CopyPath(At("src"), At("target"));
    EXPECT_EQ(Read("target"), content);
    EXPECT_THROW(CopyPath(At("missing"), At("target")), FileCopyError);
    EXPECT_EQ(Read("target"), content);
    EXPECT_EQ(CountEntries(), 4);  // src, copy, dir, target: no temporary file left
}

TEST_F(FileOperations, Removals) {
    // Only the combined removal tolerates a missing name. RemoveFile on a directory is reported as
    // no file found, RemoveEmptyDirectory on a file as no directory found, and a non-empty
    // directory as an I/O failure.
    EXPECT_NO_THROW(RemoveFileOrEmptyDirectory(At("missing")));
    EXPECT_THROW(RemoveFile(At("missing")), FileNotFoundError);
    EXPECT_THROW(RemovePath(FileLocation()), EmptyFileLocationError);
    fs::create_directory(m_folder / "dir");
    Write("dir/f", "x");
    EXPECT_THROW(RemoveFile(At("dir")), FileNotFoundError);
    EXPECT_THROW(RemoveEmptyDirectory(At("dir/f")), DirectoryNotFoundError);
    EXPECT_THROW(RemoveEmptyDirectory(At("dir")), FileIOError);
    // The file has to go first, because the directory can only be removed once empty.
    RemoveFileOrEmptyDirectory(At("dir/f"));
    RemoveFileOrEmptyDirectory(At("dir"));
    EXPECT_EQ(CountEntries(), 0);
}

TEST_F(FileOperations, TreeRemovalDeletesLinksNeverWhatTheyPointAt) {
    fs::create_directories(m_folder / "outside/keep");
    Write("outside/keep/precious", "p");
    fs::create_directories(m_folder / "tree/a/b");
    Write("tree/a/b/f", "f");
    Write("tree/top", "t");
    // Links inside the tree point at a directory, a file and nothing. The tree's removal must
    // delete the links and keep precious outside.
    fs::create_directory_symlink(m_folder / "outside", m_folder / "tree/a/link-to-dir");
    fs::create_symlink(m_folder / "outside/keep/precious", m_folder / "tree/link-to-file");
    fs::create_symlink(m_folder / "nowhere", m_folder / "tree/dangling");

    RemoveDirectoryTree(At("tree"));
    EXPECT_FALSE(Exists("tree"));
    EXPECT_EQ(Read("outside/keep/precious"), "p");

    fs::create_directory_symlink(m_folder / "outside", m_folder / "top-link");
    // A tree path that is itself a link removes the link only.
    RemoveDirectoryTree(At("top-link"));
    EXPECT_FALSE(Exists("top-link"));
    EXPECT_EQ(Read("outside/keep/precious"), "p");
    EXPECT_THROW(RemoveDirectoryContents(At("missing")), DirectoryNotFoundError);
}

TEST_F(FileOperations, TreeRemovalLeavesForeignNamesAndFailsOnTheirFolder) {
    fs::create_directories(m_folder / "tree/sub");
    // A name containing a colon is left in place and the removal throws, while its siblings such
    // as ok are still removed.
    Write("tree/sub/a:b", "foreign");
    Write("tree/sub/ok", "ok");
    Write("tree/other", "o");
    EXPECT_THROW(RemoveDirectoryTree(At("tree")), FileIOError);
    EXPECT_TRUE(Exists("tree/sub/a:b"));
    EXPECT_FALSE(Exists("tree/sub/ok"));
}

TEST_F(FileOperations, DirectoryCreation) {
    CreateDirectoryTree(At("a/b/c"));
    EXPECT_TRUE(fs::is_directory(m_folder / "a/b/c"));
    // Creating an existing tree again succeeds quietly. A file in the way, whether as the last
    // name or as a parent, throws.
    CreateDirectoryTree(At("a/b/c"));
    Write("a/file", "x");
    EXPECT_THROW(CreateDirectoryTree(At("a/file")), FileFoundError);
    EXPECT_THROW(CreateDirectoryTree(At("a/file/d")), FileIOError);
    // CreateDirectoryIfMissing makes only the last level, so a missing parent or a file at the
    // path gives DirectoryNotFoundError.
    EXPECT_THROW(CreateDirectoryIfMissing(At("a/file")), DirectoryNotFoundError);
    EXPECT_THROW(CreateDirectoryIfMissing(At("x/y")), DirectoryNotFoundError);
    EXPECT_THROW(CreateDirectoryChecked(FileLocation()), EmptyFileLocationError);
    CreateDirectoryIfMissing(At("a/d"));
    EXPECT_TRUE(fs::is_directory(m_folder / "a/d"));

    CreateEmptyFile(At("empty"));
    EXPECT_EQ(Read("empty"), "");
    // CreateEmptyFile never overwrites, and it needs an existing parent.
    EXPECT_THROW(CreateEmptyFile(At("empty")), FileExists);
    EXPECT_THROW(CreateEmptyFile(At("no/empty")), FileCreateFailed);
}

// A folder its owner made once and removed behind its back: the write that finds it missing makes it
// again, with the folders above it, and is run once more; so is one that finds it missing while
// another thread makes it again (the folder is there when looked at after the failure). A second
// failure, and any other failure, passes on.
TEST_F(FileOperations, AWriteThatFindsItsFolderMissingMakesItAgainAndRunsOnceMore) {
    // The log captures the critical line written each time the folder is made again.
    CapturedLog log;
    const FileLocation folder = At("kept/folder");
    const struct {
        const char* what;
        bool folderThere;
        std::function<void()> write;
        int runs;
        bool passesOn;
    } cases[] = {
        {"a write into the folder", false,
         [&] { WriteWholeFile(ConstData(std::string_view("x")), At("kept/folder/f")); }, 2, false},
        {"a move into it", false, [&] { ReplacePath(Write("source", "x"), At("kept/folder/f")); }, 2, false},
        {"a copy into it", false, [&] { CopyPath(Write("source", "x"), At("kept/folder/f")); }, 2, false},
        {"a temporary name in it", false, [&] { MakeTemporaryFileLocationIn(folder, "x"); }, 2, false},
        {"a folder below missing, the folder there", true,
         [&] { WriteWholeFile(ConstData(), At("kept/folder/sub/f")); }, 2, true},
        {"the folder made again by another thread between the failure and the look", false,
         [&] {
             // The folder is recreated only after the write has failed, then the failure is
             // rethrown. WriteMakingFolderAgain thus finds the folder present when it looks.
             try {
                 WriteWholeFile(ConstData(std::string_view("x")), At("kept/folder/f"));
             } catch (...) {
                 fs::create_directories(m_folder / "kept/folder");
                 throw;
             }
         },
         2, false},
        {"another failure", false, [] { throw DiskFullError(); }, 1, true},
        {"a write that fails again", false, [&] { WriteWholeFile(ConstData(), At("kept/folder/sub/f")); }, 2,
         true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        fs::remove_all(m_folder / "kept");
        if (test.folderThere) fs::create_directories(m_folder / "kept/folder");
        int runs = 0;
        // Wrapping counts every run, so a retry shows as 2 runs and a direct pass-on as 1.
        const auto write = [&] {
            ++runs;
            test.write();
        };
        if (test.passesOn)
            EXPECT_THROW(WriteMakingFolderAgain(folder, write), FileIOError);
        else
            EXPECT_NO_THROW(WriteMakingFolderAgain(folder, write));
        EXPECT_EQ(runs, test.runs);
        // The folder exists afterwards if it was there from the start, or if the write ran a
        // second time.
        EXPECT_EQ(fs::is_directory(m_folder / "kept/folder"), test.folderThere || test.runs == 2);
    }
    const std::string madeAgain =
        "critical: The folder " + folder.GetPathString() + " was missing: made again";
    // Five cases actually remade the folder: the write, move, copy, temporary name and the write
    // that fails again. The case where another thread remakes it, and the case where the folder
    // was already there, log nothing.
    EXPECT_EQ(log.LinesStartingWith(madeAgain).size(), 5u);
    // The folder exists after the last case, so there is nothing to remake.
    EXPECT_FALSE(MakeFolderAgainIfMissing(folder));
}

TEST_F(FileOperations, CopyDirectoryTreeSkipsLinkedDirectories) {
    fs::create_directories(m_folder / "from/sub/deeper");
    Write("from/top", "t");
    Write("from/sub/deeper/f", "f");
    fs::create_directory_symlink(m_folder / "from/sub", m_folder / "from/loop");
    // The missing parent to is created. The linked directory loop is skipped, so the copy cannot
    // recurse through it.
    CopyDirectoryTree(At("from"), At("to/inner"));
    EXPECT_EQ(Read("to/inner/top"), "t");
    EXPECT_EQ(Read("to/inner/sub/deeper/f"), "f");
    EXPECT_FALSE(Exists("to/inner/loop"));
    // Copying onto an existing tree is refused unless ExistingFiles::Replace is passed, which then
    // overwrites changed files.
    EXPECT_THROW(CopyDirectoryTree(At("from"), At("to/inner")), FileFoundError);
    EXPECT_THROW(CopyDirectoryTree(At("missing"), At("x")), DirectoryNotFoundError);

    Write("from/sub/deeper/f", "newer");
    CopyDirectoryTree(At("from"), At("to/inner"), ExistingFiles::Replace);
    EXPECT_EQ(Read("to/inner/sub/deeper/f"), "newer");
}

// Moving and replacing across file systems copies; this needs a second file system (/dev/shm).
TEST_F(FileOperations, AcrossFileSystemsMovesAndReplacesStillWork) {
    struct stat here, shm;
    // The test needs /dev/shm to be on a different device, so the moves really cross file systems,
    // and it must be writable. Otherwise it skips.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(m_folder.Path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev || ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    }
    FileLocation elsewhere("/dev/shm");
    // The process id in the name keeps concurrent runs from sharing a source file.
    FileLocation source = ChildFileLocation(elsewhere, ("kvr-test-" + std::to_string(::getpid())).c_str());
    WriteWholeFile(ConstData(std::string_view("moved")), source);
    MovePath(source, At("moved"));
    EXPECT_EQ(Read("moved"), "moved");
    EXPECT_FALSE(FileAttributes(source).Exists());

    WriteWholeFile(ConstData(std::string_view("replaced")), source);
    Write("target", "old");
    ReplacePath(source, At("target"));
    EXPECT_EQ(Read("target"), "replaced");
    EXPECT_FALSE(FileAttributes(source).Exists());
    // Only moved and target remain, so neither crossing left a copy or temporary name behind.
    EXPECT_EQ(CountEntries(), 2);
}

// What a folder's file system can still take: no more than it holds in all; a missing folder has
// no file system to ask.
TEST_F(FileOperations, AvailableDiskSpace) {
    fs::create_directory(m_folder / "dir");
    // Space is asked of an existing folder and must be positive and no more than the file system's
    // capacity. A missing folder throws.
    const std::uint64_t available = GetAvailableDiskSpace(At("dir"));
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, fs::space(m_folder / "dir").capacity);
    EXPECT_THROW(GetAvailableDiskSpace(At("missing/dir")), FileIOError);
}

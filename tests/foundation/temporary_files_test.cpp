/*
 * Tests the temporary-file helpers inside a fresh folder per test. The helpers covered are the
 * names and modes of new files and directories, deletion by the last copy of a
 * TemporaryFileLocation, the keep-or-delete rules of TemporaryFile and TemporaryDirectoryLocation,
 * and the process-wide own temporary folder. They also cover FileReplacingDataSink, which streams
 * into a temporary and touches its target only at End. The fixture turns names into locations
 * under its TemporaryFolder, writes small files, lists what is left and reads permission bits.
 * Most tests therefore end by checking that nothing but the expected names remains. Process-wide
 * choices and kills run in child processes, so the test process keeps its own state.
 */
#include "foundation/temporary_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/file_item.h"
#include "foundation/file_replacing_data_sink.h"
#include "foundation/whole_file.h"
#include "support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

class TemporaryFiles : public ::testing::Test {
  protected:
    FileLocation Folder() { return FileLocation(m_folder.Path().c_str()); }
    // Only joins the name under the folder; the name may hold subfolders, and nothing is created
    // on disk.
    FileLocation At(const std::string& name) { return FileLocation((m_folder / name).c_str()); }
    // The ofstream is a temporary, closed at the end of the statement, so the content is on disk
    // before the location is returned.
    FileLocation Write(const std::string& name, const std::string& content) {
        std::ofstream(m_folder / name, std::ios::binary) << content;
        return At(name);
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder.Path()))
            names.push_back(entry.path().filename());
        // Directory iteration has no fixed order; sorting lets the tests compare against a plain
        // vector.
        std::sort(names.begin(), names.end());
        return names;
    }
    unsigned Mode(const FileLocation& location) {
        struct stat status;
        // Masking with 07777 keeps permission, setuid, setgid and sticky bits and drops the
        // file-type bits, so a private file reads 0600 and a private directory 0700. A failed stat
        // gives 0, which matches no expected mode.
        return ::stat(location.CString(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

    TemporaryFolder m_folder;
};

void Feed(DataReceiver& receiver, const std::string& text) {
    receiver.Receive(ConstData(std::string_view(text)));
}

}  // namespace

TEST_F(TemporaryFiles, NamesCarryThePrefixAndArePrivate) {
    FileLocation file = MakeTemporaryFileLocationIn(Folder(), kTemporaryFilePrefix);
    EXPECT_EQ(file.GetParent(), Folder());
    EXPECT_TRUE(file.GetName().StartsWith("veltra", false));
    // Only the owner may read or write the new file; directories below get 0700 for the same
    // reason.
    EXPECT_EQ(Mode(file), 0600u);
    FileLocation directory = MakeTemporaryDirectoryIn(Folder(), kTemporaryDirectoryPrefix);
    EXPECT_TRUE(directory.GetName().StartsWith("temp", false));
    EXPECT_EQ(Mode(directory), 0700u);
    // Two calls with the same prefix near a file and near its folder give different names, so each
    // call picks a fresh name.
    EXPECT_NE(MakeTemporaryFileLocationNear(file, "x"), MakeTemporaryFileLocationNear(Folder(), "x"));
    EXPECT_THROW(MakeTemporaryFileLocationIn(FileLocation(), "x"), EmptyFileLocationError);
    EXPECT_THROW(MakeTemporaryDirectoryIn(At("missing"), "x"), DirectoryCreateFailed);
    // The system temporary directory comes back as an absolute path.
    EXPECT_EQ(GetSystemTemporaryDirectory().CString()[0], '/');
}

TEST_F(TemporaryFiles, TemporaryFileLocationIsDeletedByItsLastCopy) {
    std::optional<TemporaryFileLocation> first(Folder());
    FileLocation location = first->GetLocation();
    {
        // The copy is made before the original is reset, so it alone keeps the file; the file must
        // survive the reset and vanish when the copy leaves the block.
        TemporaryFileLocation copy = *first;
        first.reset();
        EXPECT_TRUE(FileAttributes(location).Exists());
        EXPECT_EQ(copy.GetLocation(), location);
    }
    EXPECT_FALSE(FileAttributes(location).Exists());
}

TEST_F(TemporaryFiles, TemporaryFileIsKeptOnlyWhenMoved) {
    FileLocation kept;
    {
        TemporaryFile file(Folder());
        std::string text = "content";
        file.GetPath().WriteAt(0, reinterpret_cast<const Byte*>(text.data()),
                               reinterpret_cast<const Byte*>(text.data() + text.size()));
        // Giving the file a lasting name is what keeps it past the end of the block.
        file.MoveTo(At("kept"));
    }
    EXPECT_EQ(ReadFileText(At("kept")), "content");
    { TemporaryFile dropped(Folder()); }
    {
        TemporaryFile discarded(Folder());
        discarded.Discard();
    }
    {
        TemporaryFile blocked(Folder());
        // MoveTo refuses an existing target instead of overwriting it, and the refused temporary
        // is still deleted when it leaves scope.
        EXPECT_THROW(blocked.MoveTo(At("kept")), FileFoundError);
    }
    // The dropped, discarded and blocked temporaries all left nothing; only the moved file
    // remains.
    EXPECT_EQ(Names(), std::vector<std::string>{"kept"});
}

TEST_F(TemporaryFiles, TemporaryDirectoryGoesWithItsContentsUnlessKept) {
    FileLocation removed;
    {
        TemporaryDirectoryLocation directory(Folder());
        removed = directory.GetLocation();
        // The file inside shows that removal takes the contents too, not just an empty directory.
        WriteWholeFile(ConstData(std::string_view("x")), removed.MakeChild("f"));
    }
    EXPECT_FALSE(FileAttributes(removed).Exists());
    FileLocation kept;
    {
        TemporaryDirectoryLocation directory(Folder());
        kept = directory.GetLocation();
        directory.Keep();
    }
    EXPECT_TRUE(FileAttributes(kept).IsDirectory());
    // Braces make this a temporary object to construct; with parentheses it would parse as a
    // declaration.
    EXPECT_THROW(TemporaryDirectoryLocation{FileLocation()}, EmptyFileLocationError);
}

// A process's own temporary folder is made private and emptied of what an earlier run left there, and
// takes the temporary files that have no folder of their own; removed meanwhile, it is made again,
// private again. The choice is the whole process's, so it is made in a child.
TEST_F(TemporaryFiles, AnOwnTemporaryFolderIsEmptiedAndTakesTheFilesWithoutAFolder) {
    const fs::path own = m_folder / "own";
    // These mimic what a killed run leaves: a prefixed file and a temporary directory holding a
    // file.
    fs::create_directories(own / "temp123456");
    Write("own/veltra123456.tmp", "left by a killed run");
    Write("own/temp123456/inside", "left too");
    // The block runs in a child process and reports through its exit code. The code is 1 if a
    // check failed, 2 if the folder made again after removal is not 0700, and 0 otherwise. The
    // umask of 022 would give 0755 to a folder made with default mode, so exit 0 shows the mode is
    // set explicitly.
    EXPECT_EXIT(
        {
            UseOwnTemporaryDirectory(At("own"));
            bool good =
                fs::is_empty(own) && Mode(At("own")) == 0700 && GetSystemTemporaryDirectory() == At("own");
            good = good && TemporaryFileLocation().GetLocation().GetParent() == At("own");
            fs::remove_all(own);
            ::umask(022);
            good = good && MakeTemporaryFileLocation("gsvc").GetParent() == At("own");
            std::exit(!good ? 1 : Mode(At("own")) != 0700 ? 2 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A symbolic link where the own folder should be is refused before anything changes: the folder it
// points to keeps its contents and its mode, and the temporary folder stays as it was.
TEST_F(TemporaryFiles, AnOwnTemporaryFolderThatIsALinkIsRefusedUntouched) {
    fs::create_directories(m_folder / "elsewhere");
    ::chmod((m_folder / "elsewhere").c_str(), 0755);
    Write("elsewhere/kept", "not the relay's");
    // own is a link to a real directory, so a call that followed it would empty and re-mode
    // elsewhere.
    fs::create_directory_symlink(m_folder / "elsewhere", m_folder / "own");
    const FileLocation before = GetSystemTemporaryDirectory();
    // The refusal is why this test can run in the test process itself: a success would have
    // changed the process-wide temporary folder.
    EXPECT_THROW(UseOwnTemporaryDirectory(At("own")), DirectoryNotFoundError);
    EXPECT_EQ(ReadFileText(At("elsewhere/kept")), "not the relay's");
    EXPECT_EQ(Mode(At("elsewhere")), 0755u);
    EXPECT_EQ(GetSystemTemporaryDirectory(), before);
}

TEST_F(TemporaryFiles, ReplacingSinkReplacesOnlyAtEnd) {
    FileLocation target = Write("target", "old");
    ::chmod(target.CString(), 0640);
    FileReplacingDataSink sink(target);
    sink.Begin();
    Feed(sink, "new ");
    // Fed bytes sit in a temporary; the target keeps its old text until End.
    EXPECT_EQ(ReadFileText(target), "old");
    Feed(sink, "content");
    sink.End();
    EXPECT_EQ(ReadFileText(target), "new content");
    // The replacement keeps the target's 0640 mode instead of the temporary's private mode.
    EXPECT_EQ(Mode(target), 0640u);
    EXPECT_EQ(Names(), std::vector<std::string>{"target"});

    // The second argument names the folder for the temporary; the target need not exist, and an
    // empty stream gives an empty file.
    FileReplacingDataSink fresh(At("fresh"), Folder());
    fresh.Begin();
    fresh.End();
    EXPECT_EQ(ReadFileText(At("fresh")), "");
}

TEST_F(TemporaryFiles, ReplacingSinkAbandonedMidStreamLeavesTargetAndNoTemporary) {
    FileLocation target = Write("target", "old");
    {
        FileReplacingDataSink sink(target);
        sink.Begin();
        Feed(sink, "partial");
    }
    EXPECT_EQ(ReadFileText(target), "old");
    FileReplacingDataSink reopened(target);
    reopened.Begin();
    Feed(reopened, "partial");
    // Opening another target mid-stream drops the pending temporary as well, and other is never
    // created.
    reopened.Open(At("other"));
    EXPECT_EQ(Names(), std::vector<std::string>{"target"});

    fs::create_directory(m_folder / "dir");
    FileReplacingDataSink ontoDirectory(At("dir"));
    ontoDirectory.Begin();
    // End onto a directory fails, yet the temporary is still removed, so only dir and target
    // remain.
    EXPECT_THROW(ontoDirectory.End(), DirectoryFoundError);
    EXPECT_EQ(Names(), (std::vector<std::string>{"dir", "target"}));
    // A default-built sink has no target; Begin refuses it.
    EXPECT_THROW(FileReplacingDataSink().Begin(), EmptyFileLocationError);
}

// A sink whose folders are kept as made (a results buffer: the target's folder and, beside it, the
// temporary folder) finds one removed behind its back: a folder gone before the stream is made again,
// and the temporary file is never made in the folder above; one gone while the stream is written fails
// the stream at End, which leaves no target and nothing in the folders.
TEST_F(TemporaryFiles, ReplacingSinkMakesItsKeptFoldersAgainButNeverReplaysAStream) {
    // Each case removes a folder either before Begin or between the two feeds, and says whether
    // End should succeed.
    const struct {
        const char* removedBefore;
        const char* removedWhileWritten;
        bool written;
    } cases[] = {
        {"buffer", nullptr, true},
        {"buffer/temporary", nullptr, true},
        {"buffer/forwarding", nullptr, true},
        {nullptr, "buffer/temporary", false},
        {nullptr, "buffer", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.removedBefore ? test.removedBefore : test.removedWhileWritten);
        // The layout is rebuilt for every case so that the cases do not depend on each other.
        fs::remove_all(m_folder / "buffer");
        fs::create_directories(m_folder / "buffer/temporary");
        fs::create_directories(m_folder / "buffer/forwarding");
        FileReplacingDataSink sink(At("buffer/forwarding/target"), At("buffer/temporary"));
        sink.MakeFoldersAgainWhenMissing();
        if (test.removedBefore) fs::remove_all(m_folder / test.removedBefore);
        sink.Begin();
        Feed(sink, "a whole ");
        // After the first bytes, every entry under buffer is a directory. This shows the temporary
        // went into the temporary folder, made again if it was missing, and never into buffer
        // itself.
        for (const auto& entry : fs::directory_iterator(m_folder / "buffer"))
            EXPECT_TRUE(entry.is_directory()) << entry.path();
        if (test.removedWhileWritten) fs::remove_all(m_folder / test.removedWhileWritten);
        Feed(sink, "report");
        if (test.written) {
            sink.End();
            EXPECT_EQ(ReadFileText(At("buffer/forwarding/target")), "a whole report");
        } else {
            // A folder removed while writing takes the open temporary with it. The stream cannot
            // be replayed, so End fails and no target appears.
            EXPECT_THROW(sink.End(), FileIOError);
            EXPECT_FALSE(fs::exists(m_folder / "buffer/forwarding/target"));
        }
        // In every case the temporary folder, if it exists, is left empty.
        EXPECT_FALSE(fs::exists(m_folder / "buffer/temporary") &&
                     !fs::is_empty(m_folder / "buffer/temporary"));
    }
}

// A writer killed while it streams leaves the old target intact.
TEST_F(TemporaryFiles, ReplacingSinkKilledMidWriteLeavesOldTarget) {
    FileLocation target = Write("target", "old content");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child writes forever and never returns to the test framework; only the parent's SIGKILL
    // ends it.
    if (child == 0) {
        ::close(ready[0]);
        FileReplacingDataSink sink(target);
        sink.Begin();
        std::string chunk(1 << 16, 'n');
        for (int i = 0;; ++i) {
            Feed(sink, chunk);
            // After the seventeenth chunk of 65536 bytes, 1114112 bytes in all, the child tells
            // the parent it is mid-stream.
            if (i == 16) (void)!::write(ready[1], "w", 1);
        }
    }
    ::close(ready[1]);
    char signal;
    // This blocks until the child has written that much, so the kill lands while the temporary is
    // still open.
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    EXPECT_TRUE(WIFSIGNALED(status));
    // The old target is untouched: a kill before End never replaces it.
    EXPECT_EQ(ReadFileText(target), "old content");
}

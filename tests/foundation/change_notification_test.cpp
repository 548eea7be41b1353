#include "foundation/change_notification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "foundation/event.h"
#include "platform/system_error.h"
#include "support/temporary_folder.h"

namespace fs = std::filesystem;

TEST(ChangeNotification, PollAnswersOncePerBatchOfChanges) {
    TemporaryFolder folder;
    ChangeNotification notification(FileLocation(folder.Path().c_str()));
    EXPECT_FALSE(notification.Poll());

    std::ofstream(folder / "first") << "x";
    std::ofstream(folder / "second") << "y";
    EXPECT_TRUE(notification.Poll());
    EXPECT_FALSE(notification.Poll()) << "the batch was taken and the watch re-armed";

    std::ofstream(folder / "first", std::ios::app) << "more";
    EXPECT_TRUE(notification.Poll());
    EXPECT_FALSE(notification.Poll());
}

TEST(ChangeNotification, WaitsTogetherWithAnEvent) {
    TemporaryFolder folder;
    ChangeNotification notification(FileLocation(folder.Path().c_str()));
    Event stop;
    EXPECT_FALSE(stop.WaitWithHandle(notification.Descriptor(), 0));
    std::ofstream(folder / "new") << "x";
    EXPECT_TRUE(stop.WaitWithHandle(notification.Descriptor(), kWaitWithoutLimit));
    EXPECT_TRUE(notification.Poll());
}

TEST(ChangeNotification, MissingDirectoryCannotBeWatched) {
    TemporaryFolder folder;
    EXPECT_THROW(ChangeNotification(FileLocation((folder / "missing").c_str())), Posix::Error);
}

// The watched folder replaced behind the watch's back, by whoever: the watch tells of it (or, with no
// news of the folder's own, FollowDirectory finds it), follows the path to the folder there now, and
// hears of a file put into it; the old folder's watch, let go, tells nothing more.
TEST(ChangeNotification, TheWatchFollowsItsPathToTheFolderMadeAgain) {
    const struct {
        const char* what;
        std::function<void(const std::string& above, const std::string& folder)> replace;
        bool told;
    } cases[] = {
        {"removed and made again at once",
         [](const std::string&, const std::string& folder) {
             fs::remove_all(folder);
             fs::create_directory(folder);
         },
         true},
        {"moved away and another made",
         [](const std::string& above, const std::string& folder) {
             fs::rename(folder, above + "/old");
             fs::create_directory(folder);
         },
         true},
        {"the folder above moved away and another made",
         [](const std::string& above, const std::string& folder) {
             fs::rename(above, above + ".old");
             fs::create_directories(folder);
         },
         false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        TemporaryFolder root;
        const std::string above = root / "above", folder = above + "/watched";
        fs::create_directories(folder);
        ChangeNotification notification(FileLocation(folder.c_str()));
        test.replace(above, folder);
        EXPECT_EQ(notification.Poll(), test.told);
        notification.FollowDirectory();
        EXPECT_TRUE(notification.TakeDirectoryChange());
        EXPECT_FALSE(notification.TakeDirectoryChange());
        EXPECT_FALSE(notification.Poll());

        std::ofstream(folder + "/new") << "x";
        EXPECT_TRUE(notification.Poll());
        notification.FollowDirectory();
        EXPECT_FALSE(notification.TakeDirectoryChange()) << "still the same folder";
    }
}

// A folder gone and not made again yet leaves nothing to wait for (no signal, no thread): each Poll
// looks for it once, and the first after it is made again answers true and watches it.
TEST(ChangeNotification, AFolderMissingForAWhileIsWatchedOnceMadeAgain) {
    TemporaryFolder root;
    const std::string folder = root / "watched";
    fs::create_directory(folder);
    ChangeNotification notification(FileLocation(folder.c_str()));
    fs::remove_all(folder);
    EXPECT_TRUE(notification.Poll());
    EXPECT_TRUE(notification.TakeDirectoryChange());
    EXPECT_FALSE(notification.IsWatching());
    EXPECT_FALSE(notification.Poll());
    Event stop;
    EXPECT_FALSE(stop.WaitWithHandle(notification.Descriptor(), 0));

    fs::create_directory(folder);
    EXPECT_TRUE(notification.Poll());
    EXPECT_TRUE(notification.TakeDirectoryChange());
    EXPECT_TRUE(notification.IsWatching());
    std::ofstream(folder + "/new") << "x";
    EXPECT_TRUE(notification.Poll());
}

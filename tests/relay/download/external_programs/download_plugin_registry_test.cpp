/*
 * Tests DownloadPluginRegistry, which keeps one program path per protocol in a SQLite file named
 * by the settings. The first test writes through one registry and reads through a fresh one to
 * show that changes persist, and shows that a second SetPlugin replaces the first and removal
 * drops a row. The second changes the stored schema version and expects reopening to be refused.
 */
#include "relay/download/external_programs/download_plugin_registry.h"

#include <gtest/gtest.h>

#include "relay/download/download_test_support.h"
#include "support/exception_text.h"

namespace {

class DownloadPluginRegistryTest : public DownloadSettingsFixture {
  protected:
    FileLocation DatabaseFile() const { return m_settings.GetDownloadPluginsDatabaseFile(); }
    std::string DatabasePath() const { return DatabaseFile().GetPathString(); }
};

}  // namespace

TEST_F(DownloadPluginRegistryTest, KeepsOneProgramPerProtocolAcrossRuns) {
    {
        DownloadPluginRegistry registry(DatabaseFile());
        registry.SetPlugin("test", "/opt/first");
        registry.SetPlugin("test", "/opt/second");
        registry.SetPlugin("other", "/opt/other");
        registry.RemovePlugin("other");
        // Removing a protocol that was never registered is accepted without error.
        registry.RemovePlugin("never registered");
    }
    DownloadPluginRegistry registry(DatabaseFile());
    EXPECT_EQ(registry.FindPlugin("test"), "/opt/second");
    // Lookups are case-sensitive.
    EXPECT_EQ(registry.FindPlugin("TEST"), std::nullopt);
    EXPECT_EQ(registry.FindPlugin("other"), std::nullopt);
    // The database keeps version 1 and a single row; QueryRows joins a row's columns with "|".
    EXPECT_EQ(QueryRows(DatabasePath(), "select Version from DBINFO"), std::vector<std::string>{"1"});
    EXPECT_EQ(QueryRows(DatabasePath(), "select Protocol, Plugin from PLUGINS"),
              std::vector<std::string>{"test|/opt/second"});
}

TEST_F(DownloadPluginRegistryTest, RefusesAnotherSchemaVersion) {
    // The first construction creates the database at version 1 so the update below has a row to
    // change.
    DownloadPluginRegistry{DatabaseFile()};
    ExecuteOn(DatabasePath(), "update DBINFO set Version = 2");
    EXPECT_EQ(ErrorOf([&] { DownloadPluginRegistry{DatabaseFile()}; }),
              "Invalid download plugin SQLite database version");
}

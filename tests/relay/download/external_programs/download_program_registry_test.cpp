/*
 * Tests DownloadProgramRegistry, which keeps one program path per protocol in a SQLite file named
 * by the settings, with the table PLUGINS and the column Plugin. The first test writes through one
 * registry, then reads through a new one to show that replacement and removal persist and that
 * lookup is case-sensitive. The second shows that any schema version but 1 is refused when the
 * file is opened.
 */
#include "relay/download/external_programs/download_program_registry.h"

#include <gtest/gtest.h>

#include "relay/download/download_test_support.h"
#include "support/exception_text.h"

namespace {

class DownloadProgramRegistryTest : public DownloadSettingsFixture {
  protected:
    FileLocation DatabaseFile() const { return m_settings.GetDownloadPluginsDatabaseFile(); }
    std::string DatabasePath() const { return DatabaseFile().GetPathString(); }
};

}  // namespace

TEST_F(DownloadProgramRegistryTest, KeepsOneProgramPerProtocolAcrossRuns) {
    {
        DownloadProgramRegistry registry(DatabaseFile());
        registry.SetProgram("test", "/opt/first");
        registry.SetProgram("test", "/opt/second");
        registry.SetProgram("other", "/opt/other");
        registry.RemoveProgram("other");
        // Removing an unknown protocol is accepted quietly.
        registry.RemoveProgram("never registered");
    }
    DownloadProgramRegistry registry(DatabaseFile());
    EXPECT_EQ(registry.FindProgram("test"), "/opt/second");
    EXPECT_EQ(registry.FindProgram("TEST"), std::nullopt);
    EXPECT_EQ(registry.FindProgram("other"), std::nullopt);
    // QueryRows joins a row's columns with "|", so the one remaining row reads "test|/opt/second".
    EXPECT_EQ(QueryRows(DatabasePath(), "select Version from DBINFO"), std::vector<std::string>{"1"});
    EXPECT_EQ(QueryRows(DatabasePath(), "select Protocol, Plugin from PLUGINS"),
              std::vector<std::string>{"test|/opt/second"});
}

TEST_F(DownloadProgramRegistryTest, RefusesAnotherSchemaVersion) {
    // Creates the file at version 1 so the version can be changed before reopening.
    DownloadProgramRegistry{DatabaseFile()};
    ExecuteOn(DatabasePath(), "update DBINFO set Version = 2");
    EXPECT_EQ(ErrorOf([&] { DownloadProgramRegistry{DatabaseFile()}; }),
              "Invalid download plugin SQLite database version");
}

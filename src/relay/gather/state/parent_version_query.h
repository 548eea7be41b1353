// The relay's questions to its parent about a site's version: the version the parent itself holds
// ("-siteversion") and the version the root server holds ("-rootversion", which the parent answers,
// asking further up when it is a relay itself). The serving side of both is the gather-mirror
// plug-in (kvr_gather_mirror_plugin.h).
//
// The question is a GET of
//     <parent base>/cgi-bin/vtdaruravidu/kvrgathermirror.exe/-siteversion?url=<site URL>&useCRC=<0|1>
// ("-rootversion" alike), where the parent base is the agent's "Server1" (ParentRelayConfiguration,
// read afresh for every question, as is its proxy) and the site URL goes in escaped
// (EscapeSiteURLForQuery, site_url_info.h). The answer is the decimal header
// "x-kvr-siteversion" ("x-kvr-rootserver-siteversion"); the body is not read. The GET may take 60
// seconds and ends at once when the stop event is set.
//
// GatherState::GetExpectedVersion and GetExpectedVersionCRC cache the parent's answers for the
// polling period (gather_state.h); failures are not cached, so each request asks again. The root's
// version is asked for by GetCurrentVersionFromRoot (root_version.h), which falls back on them.
//
// A relay whose agent has no "Server1" has no parent to ask: no GET is made, and since every
// question then fails alike, the line that says so goes through a NoParentLog, at most once a
// minute whichever question finds it. Every other failure is logged each time.
//
// Pure functions apart from the GET; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/exceptions.h"
#include "foundation/locked_object.h"
#include "foundation/worker_failure_log.h"

class Event;

// The parent's version could not be had: the GET failed, or the answer carried no version. The
// cause is logged under "critical" before this is thrown.
class UnableToGetVersionFromParent : public DebuggableException, public NonDumpableException {};

// There is no parent to ask: the agent's "Server1" is empty.
class NoParentToAsk : public ExceptionPL {
  public:
    NoParentToAsk();
};

// Where the questions log NoParentToAsk, under "critical" as "Error: " and its text, at most once a
// minute. The gather state holds the one its questions share (GatherState::GetNoParentLog); any
// thread may use it.
class NoParentLog {
  public:
    // Call it inside a catch block only.
    void LogCurrentException() { LockObject(m_log)->LogCurrentException(); }

  private:
    Guarded<WorkerFailureLog> m_log{WorkerFailureLog("Error: "), {}};
};

inline constexpr std::int64_t kParentVersionQueryTimeOut = 60'000'000;

enum class ParentVersionQuery { SiteVersion, RootVersion };

// The URL of the question, for the parent base given.
std::string ParentVersionQueryURL(std::string_view parentBase, ParentVersionQuery query,
                                  std::string_view siteURL, bool useCRC);

// The site version the parent reports (its many-version CRC with useCRC). Every failure, a stop
// included, is logged (no parent to ask through `noParentLog`) and thrown as
// UnableToGetVersionFromParent.
std::uint32_t GetExpectedVersionOfParent(std::string_view siteURL, bool useCRC, Event& stop,
                                         NoParentLog& noParentLog);

// The site version the root server reports, through the parent (its many-version CRC with useCRC);
// none when the question fails, which is logged (no parent to ask through `noParentLog`) in lines
// that name GetCurrentVersionFromRoot, the one caller.
std::optional<std::uint32_t> GetRootVersionThroughParent(std::string_view siteURL, bool useCRC, Event& stop,
                                                         NoParentLog& noParentLog);

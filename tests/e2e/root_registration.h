// A root's side of registration for end-to-end tests: the answer a root server grants a forwarded
// RegisterMe with, and the agent's computer ID a relay forwards as its "ParentID".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/scripted_http_server.h"

// Computer ID 4711, slot 3, the root's own UDP port and version 9.2.0.0 (the relays on the way put
// their own port in).
inline ScriptedHTTPServer::Reply GrantedRegistration(const std::string&) {
    return {MakeHTTPReply("Success\r\n4711\r\n3\r\n52311\r\n9.2.0.0\r\n0\r\n0\r\n0\r\n",
                          "x-veltra-itclient-computerid: 4711,3,52311,0,0,0\r\n")};
}

// REGEDIT4 text of the agent's computer ID.
inline std::string ComputerIDSetting(std::uint32_t id) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", id);
    return "[HKLM\\Software\\Veltra\\DaruraviduClient\\GlobalOptions]\n\"ComputerID\"=dword:" +
           std::string(hex) + "\n";
}

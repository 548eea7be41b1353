// UnservedFolders: folders under the server root whose files are never served as plain files,
// because what they hold is not what it claims to be yet: bytes still arriving and not verified, such
// as a download's progress file or an upload's partial file. Served, such a file would hand out
// unchecked (and other clients') bytes under a name a client can guess.
//
// Holds tells whether a request path names the folder or anything below it, reading the path as
// the file serving reads it (served_file_request.h: escapes decoded, ";" parameters, empty and "."
// segments dropped), so that no other spelling of the path slips past; the server answers such a
// request 404, as for a file that is not there.
//
// The folders are given as locations and compared with the root by the paths they name ("." and
// ".." segments resolved, a relative location taken from the working folder); one that does not lie
// below the root is not served anyway and is left out. Names compare exactly, as the file system
// does. A value fixed at construction: const, and safe to share between threads.
#pragma once

#include <string>
#include <vector>

#include "base/const_data.h"
#include "base/file_location.h"

class UnservedFolders {
  public:
    UnservedFolders() = default;
    UnservedFolders(const FileLocation& root, const std::vector<FileLocation>& folders);

    // True when the request path (as it came, escapes and all) names one of the folders or a path
    // below one. False for a path the file serving refuses: that is never served.
    bool Holds(ConstData path) const;

  private:
    std::vector<std::vector<std::string>> m_folders;  // each folder's names below the root
};

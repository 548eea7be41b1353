// A plug-in's command table: the word after its path (PlugInCommandWord, cgi_response.h) picks the
// handler of a request, one line per command, like a server's table of request kinds:
//
//   constexpr std::array kCommands = {
//       PlugInCommand<MyRequest>{"-report", SendReport},
//       PlugInCommand<MyRequest>{"-version", SendVersion},
//   };
//   static_assert(IsSortedByWord(kCommands));
//   FindPlugInCommand(kCommands, word, RefuseUnknownCommand)(request);
//
// Words are compared as bytes, exactly; the table is sorted by them, so a look-up is a binary search.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

template <class Request>
struct PlugInCommand {
    using Handler = void (*)(Request& request);

    std::string_view word;
    Handler handler;
};

template <class Request, std::size_t N>
constexpr bool IsSortedByWord(const std::array<PlugInCommand<Request>, N>& table) {
    return std::is_sorted(
        table.begin(), table.end(),
        [](const PlugInCommand<Request>& a, const PlugInCommand<Request>& b) { return a.word < b.word; });
}

// The handler of `word` in the sorted table, or `unknown` when the table has no such word.
template <class Request, std::size_t N>
typename PlugInCommand<Request>::Handler FindPlugInCommand(const std::array<PlugInCommand<Request>, N>& table,
                                                           std::string_view word,
                                                           typename PlugInCommand<Request>::Handler unknown) {
    const auto found = std::lower_bound(
        table.begin(), table.end(), word,
        [](const PlugInCommand<Request>& command, std::string_view w) { return command.word < w; });
    return found != table.end() && found->word == word ? found->handler : unknown;
}

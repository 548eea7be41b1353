// LongListLog: the per-item log lines of a list that may hold hundreds of thousands of items (a child
// relay's download request, the targets a step of the download manager goes through), kept to a few.
// The first kItemsLoggedOneByOne items get their lines as ever; the others are only counted, and the
// code that went through the list closes it with one line that says how many there were, written
// only when some were left out, so that a short list logs as it always did.
//
// A value for one list on one thread.
#pragma once

#include <cstddef>

class LongListLog {
  public:
    static constexpr std::size_t kItemsLoggedOneByOne = 5;

    // Counts the next item; true when its lines are to be written.
    bool LogsItem() { return m_items++ < kItemsLoggedOneByOne; }
    // Whether the next item's lines are to be written, without counting it.
    bool LogsNextItem() const { return m_items < kItemsLoggedOneByOne; }
    std::size_t Items() const { return m_items; }
    // True once some item's lines were left out: the list then wants its closing line.
    bool LeftItemsOut() const { return m_items > kItemsLoggedOneByOne; }

  private:
    std::size_t m_items = 0;
};

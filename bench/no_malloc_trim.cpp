// libno-malloc-trim.so: a malloc_trim that gives nothing back. child-batches preloads it into a relay
// (LD_PRELOAD) to measure the relay with its hand-back of freed heap turned off.
#include <cstddef>

extern "C" int malloc_trim(std::size_t) {
    return 0;
}

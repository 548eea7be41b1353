/*
 * Hands freed heap pages back to the system through glibc's malloc_trim.
 */
#include "platform/freed_memory.h"

#include <malloc.h>

namespace PosixPlatform {

void ReturnFreedMemoryToSystem() {
    ::malloc_trim(0);
}

}  // namespace PosixPlatform

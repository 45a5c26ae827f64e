/*
 * Gives each descriptor one owner at a time: moving leaves -1 behind, so the source's destructor
 * has nothing to close.
 */
#include "runtime/FileDescriptor.h"

#include "runtime/SystemCalls.h"

#include <cerrno>
#include <utility>

namespace vb {

FileDescriptor::~FileDescriptor() {
    if (descriptor >= 0)
        SystemCalls::used().close(descriptor);
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test, moving an object onto itself would close the descriptor it is meant to
    // keep.
    if (this != &other) {
        if (descriptor >= 0)
            SystemCalls::used().close(descriptor);
        descriptor = std::exchange(other.descriptor, -1);
    }
    return *this;
}

// A second call finds -1 and returns EBADF.
int FileDescriptor::close() {
    const int closing = std::exchange(descriptor, -1);
    if (closing < 0)
        return EBADF;
    // No retry on EINTR: the descriptor is released whatever close says.
    return SystemCalls::used().close(closing) == 0 ? 0 : errno;
}

} // namespace vb

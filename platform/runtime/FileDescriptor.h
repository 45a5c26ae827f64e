#pragma once

namespace vb {

// An open file or folder, closed with its owner through the system calls in
// use (SystemCalls).
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor = -1) : descriptor(descriptor) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return descriptor; }
    bool isOpen() const { return descriptor >= 0; }
    // Closes now, so that a failure to close is seen: 0, or the system's
    // error number. The descriptor is gone either way.
    int close();

private:
    int descriptor;
};

} // namespace vb

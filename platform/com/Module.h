#pragma once

#include <atomic>
#include <cstdint>

namespace com {

// The bookkeeping of one library of components: how many of its objects live
// and how many locks its class factories hold. A library can go once both are 0.
class Module {
public:
    void objectCreated() { ++objects; }
    void objectDestroyed();
    void lock() { ++locks; }
    void unlock();

    bool canUnload() const { return objects == 0 && locks == 0; }
    int32_t liveObjects() const { return objects; }

    // The module of the objects that the component layer itself provides
    // (pictures, bags, connection points); it never unloads.
    static Module& platform();

private:
    std::atomic<int32_t> objects = 0;
    std::atomic<int32_t> locks = 0;
};

} // namespace com

/*
 * Runs a function on a native thread with a chosen stack reserve, and counts the processors the
 * process may use. Start keeps function and handle in one heap block whose address survives moves
 * of the Thread, since the running thread holds a raw pointer to it. Join waits before freeing
 * that block, and both destruction and assignment go through it.
 */
#include <windows.h>

#include <process.h>

#include <algorithm>
#include <bit>
#include <thread>

#include "platform/thread.hpp"

namespace vandrel::platform {

struct Thread::Impl {
    HANDLE handle = nullptr;
    std::function<void()> fn;
};

namespace {

unsigned __stdcall threadMain(void* arg) {
    static_cast<Thread::Impl*>(arg)->fn();
    return 0;
}

}  // namespace

Thread::Thread() = default;
Thread::Thread(Thread&& other) noexcept = default;
Thread::~Thread() { Join(); }

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        Join();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

Thread Thread::Start(std::size_t stackSize, std::function<void()> fn, std::error_code& ec) {
    ec.clear();
    Thread t;
    t.impl_ = std::make_unique<Impl>();
    t.impl_->fn = std::move(fn);
    // The size is what the thread reserves, not what it commits at once.
    uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stackSize), threadMain, t.impl_.get(),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == 0) {
        ec.assign(errno, std::generic_category());
        return {};
    }
    // The thread may already be running here; it reads only fn, so storing the handle does not
    // race.
    t.impl_->handle = reinterpret_cast<HANDLE>(h);
    return t;
}

void Thread::Join() {
    if (!impl_) return;
    WaitForSingleObject(impl_->handle, INFINITE);
    CloseHandle(impl_->handle);
    impl_.reset();
}

unsigned UsableProcessors() {
    DWORD_PTR process = 0, system = 0;
    // Each set bit is one processor: mask 0b1011 gives 3.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    return std::max(1u, std::thread::hardware_concurrency());
}

void LimitAllocatorArenas(int) {}

}  // namespace vandrel::platform

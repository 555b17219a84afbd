// GoogleTest's hook for platform adjustments, found ahead of the empty one it ships with.
// On Windows gtest's Notification (used only by gtest's own threading tests) is written with
// std::mutex and std::condition_variable, which the win32 thread model MinGW toolchain does not
// provide; this one waits on a Win32 manual-reset event instead (gtest_notification.cpp).
#ifndef LATENTIX_GTEST_CUSTOM_PORT_H
#define LATENTIX_GTEST_CUSTOM_PORT_H

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
public:
    Notification();
    ~Notification();
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    // Lets every thread waiting on this notification go on; called from the controlling thread.
    void Notify();
    // Blocks until Notify has been called.
    void WaitForNotification();

private:
    void* event_;  // a Win32 HANDLE, kept opaque so that <windows.h> stays out of every test
};

}  // namespace internal
}  // namespace testing

#endif  // LATENTIX_GTEST_CUSTOM_PORT_H

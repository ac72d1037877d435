// What this machine charges for the steps a download repeats per frame,
// measured without qorflash or qorsim: a system call, an empty read, how
// late a timed sleep wakes, and handing a message to a process that sleeps
// in poll against one that polls without sleeping. On a virtual machine the
// last two are the hypervisor's price of waking an idle virtual CPU.
//
//   cmake --build build --target wake-cost && build/bin/wake-cost
//
// Linux only; a benchmark, not a test.
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

uint64_t Now_Ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

double Us(uint64_t ns) { return static_cast<double>(ns) / 1000.0; }

void Timed_Sleeps() {
    for (int sleep_us : {30, 100, 400, 1600}) {
        std::vector<uint64_t> late;
        for (int i = 0; i < 1000; ++i) {
            const uint64_t due = Now_Ns() + static_cast<uint64_t>(sleep_us) * 1000u;
            const uint64_t left = due - Now_Ns();
            timespec ts{0, static_cast<long>(left)};
            ppoll(nullptr, 0, &ts, nullptr);
            late.push_back(Now_Ns() - due);
        }
        std::sort(late.begin(), late.end());
        uint64_t sum = 0;
        for (uint64_t l : late) sum += l;
        std::printf("sleep %4d us: late by %.1f us on average, %.1f at the median, %.1f at 90 %%\n",
                    sleep_us, Us(sum / late.size()), Us(late[late.size() / 2]),
                    Us(late[late.size() * 9 / 10]));
    }
}

// The sender sends one byte every 300 us (long enough for an idle CPU to
// rest); the receiver either sleeps in poll or keeps polling.
void Hand_Over(bool receiver_sleeps) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    constexpr int kRounds = 2000;
    std::atomic<uint64_t> got_at{0};
    std::thread receiver([&] {
        char b[16];
        for (int i = 0; i < kRounds; ++i) {
            if (receiver_sleeps) {
                pollfd p{sv[1], POLLIN, 0};
                poll(&p, 1, -1);
            } else {
                while (recv(sv[1], b, sizeof b, MSG_DONTWAIT | MSG_PEEK) <= 0) {
                }
            }
            if (recv(sv[1], b, sizeof b, 0) > 0) got_at = Now_Ns();
        }
    });
    uint64_t send_sum = 0, got_sum = 0;
    for (int i = 0; i < kRounds; ++i) {
        usleep(300);
        const uint64_t t0 = Now_Ns();
        if (send(sv[0], "x", 1, 0) != 1) break;
        send_sum += Now_Ns() - t0;
        while (got_at.load() < t0) {
        }
        got_sum += got_at.load() - t0;
    }
    receiver.join();
    close(sv[0]);
    close(sv[1]);
    std::printf("hand-over to a receiver that %s: send %.1f us, the receiver has it after %.1f us\n",
                receiver_sleeps ? "sleeps in poll" : "polls", Us(send_sum / kRounds),
                Us(got_sum / kRounds));
}

}  // namespace

int main() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    constexpr int kCalls = 20000;
    uint64_t t0 = Now_Ns();
    for (int i = 0; i < kCalls; ++i) (void)getppid();
    std::printf("system call (getppid): %.2f us\n", Us((Now_Ns() - t0) / kCalls));
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
        char b[4];
        t0 = Now_Ns();
        for (int i = 0; i < kCalls; ++i) (void)recv(sv[1], b, sizeof b, MSG_DONTWAIT);
        std::printf("empty non-blocking recv: %.2f us\n", Us((Now_Ns() - t0) / kCalls));
        close(sv[0]);
        close(sv[1]);
    }
    Timed_Sleeps();
    Hand_Over(true);
    Hand_Over(false);
    return 0;
}

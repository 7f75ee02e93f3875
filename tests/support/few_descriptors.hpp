#pragma once
// A process short of file descriptors, as one that has opened too many: the
// soft limit lowered (to 512 at most, so that filling it stays quick), every
// free descriptor taken but `free` of them. Both go with the value.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace korvanta::test {

class FewDescriptorsLeft {
public:
    explicit FewDescriptorsLeft(int free) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) taken_.push_back(fd);
        for (int i = 0; i < free && !taken_.empty(); ++i) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }
    ~FewDescriptorsLeft() {
        for (int fd : taken_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    FewDescriptorsLeft(const FewDescriptorsLeft&) = delete;
    FewDescriptorsLeft& operator=(const FewDescriptorsLeft&) = delete;

    // False when no descriptor could be taken (then nothing is short).
    bool taken() const { return !taken_.empty(); }

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

}  // namespace korvanta::test

// A program run inside this process as though it were a child: files in place of its standard
// descriptors and dispositions in place of its signals, all put back as they were after it.
#pragma once

#include <signal.h>

#include <cstddef>

namespace vorn {

/// Swaps standard descriptors and signal dispositions for a run, and puts them back: the
/// signals first, then the descriptors, each in the reverse of the order they were swapped,
/// when it goes or is told to. Not copied or moved: what it saved belongs to one place.
class StandardSwap {
public:
    StandardSwap() = default;
    ~StandardSwap() { restore(); }
    StandardSwap(const StandardSwap&) = delete;
    StandardSwap& operator=(const StandardSwap&) = delete;

    /// Keeps a copy of standard descriptor `standard` (0, 1 or 2), to be put back later; the copy
    /// (close-on-exec, above 2), or -1 with errno set when none could be made.
    int keep(int standard);
    /// Puts `file` in place of `standard`, which must have been kept; false, with errno set and
    /// `standard` as it was, when it cannot.
    bool put(int standard, int file);
    /// keep, then put.
    bool swap(int standard, int file) { return keep(standard) >= 0 && put(standard, file); }
    /// While `standard` is swapped, its copy is in `published` (-1 otherwise): for a signal
    /// handler that must still reach the original. Set before `put`.
    void publish(int standard, volatile sig_atomic_t& published);

    /// Gives `signal` the handler `handler` (or SIG_IGN) with no mask and no flags, until put
    /// back; false, and nothing changed, when it cannot (or when four others are already set).
    bool setSignal(int signal, void (*handler)(int));
    /// What `signal` was before it was first set here; what it is now, when it was not set here.
    struct sigaction savedSignal(int signal) const;

    /// The standard descriptors back as they were; their copies closed.
    void restoreHandles();
    /// The signals back as they were.
    void restoreSignals();
    void restore() {
        restoreSignals();
        restoreHandles();
    }

private:
    struct Handle {
        int standard = -1;
        int copy = -1;
        bool replaced = false;
        volatile sig_atomic_t* published = nullptr;
    };
    struct Signal {
        int signal = 0;
        struct sigaction saved {};
    };
    static constexpr size_t kHandles = 3;
    static constexpr size_t kSignals = 4;

    Handle* handleOf(int standard);

    Handle handles_[kHandles];
    size_t handleCount_ = 0;
    Signal signals_[kSignals];
    size_t signalCount_ = 0;
};

}  // namespace vorn

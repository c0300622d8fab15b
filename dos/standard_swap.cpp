#include "dos/standard_swap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vorn {

StandardSwap::Handle* StandardSwap::handleOf(int standard) {
    for (size_t i = 0; i < handleCount_; ++i)
        if (handles_[i].standard == standard) return &handles_[i];
    return nullptr;
}

int StandardSwap::keep(int standard) {
    if (Handle* kept = handleOf(standard)) return kept->copy;
    if (handleCount_ == kHandles) {
        errno = EMFILE;
        return -1;
    }
    // Above the standard three, so that a closed one is never filled by its own copy.
    int copy = ::fcntl(standard, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return -1;
    handles_[handleCount_++] = {standard, copy, false, nullptr};
    return copy;
}

void StandardSwap::publish(int standard, volatile sig_atomic_t& published) {
    if (Handle* kept = handleOf(standard)) kept->published = &published;
}

bool StandardSwap::put(int standard, int file) {
    Handle* kept = handleOf(standard);
    if (kept == nullptr) {
        errno = EBADF;
        return false;
    }
    // Published first: a handler that comes between the two finds the original either way.
    if (kept->published) *kept->published = kept->copy;
    if (::dup2(file, standard) < 0) {
        int error = errno;
        if (kept->published && !kept->replaced) *kept->published = -1;
        errno = error;
        return false;
    }
    kept->replaced = true;
    return true;
}

void StandardSwap::restoreHandles() {
    while (handleCount_ > 0) {
        Handle& kept = handles_[--handleCount_];
        if (kept.replaced) ::dup2(kept.copy, kept.standard);
        // Unpublished before the copy is closed: its number may be given to another file.
        if (kept.published) *kept.published = -1;
        ::close(kept.copy);
    }
}

bool StandardSwap::setSignal(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < signalCount_; ++i)
        if (signals_[i].signal == signal) return ::sigaction(signal, &action, nullptr) == 0;
    // One that could not be saved is not set: it could not be put back.
    if (signalCount_ == kSignals) return false;
    Signal& saved = signals_[signalCount_];
    if (::sigaction(signal, &action, &saved.saved) != 0) return false;
    saved.signal = signal;
    ++signalCount_;
    return true;
}

struct sigaction StandardSwap::savedSignal(int signal) const {
    for (size_t i = 0; i < signalCount_; ++i)
        if (signals_[i].signal == signal) return signals_[i].saved;
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now;
}

void StandardSwap::restoreSignals() {
    while (signalCount_ > 0) {
        const Signal& saved = signals_[--signalCount_];
        ::sigaction(saved.signal, &saved.saved, nullptr);
    }
}

}  // namespace vorn

#include "platform/recording_system.h"

#include <algorithm>
#include <cstring>

namespace vorn {

System::MemoryResult RecordingSystem::resizeMemory(uint32_t paragraphs) {
    resizes.push_back(paragraphs);
    // The count moves only while a failure is set: with `resizeFailureAfter` 2, two calls pass and
    // the third and later ones fail.
    if (resizeFailure != DosError::none && resizeCount_++ >= resizeFailureAfter)
        return {resizeFailure, std::min(memoryAvailable, memoryTotal)};
    if (paragraphs > memoryAvailable) return {DosError::notEnoughMemory, memoryAvailable};
    // Shrinking from 1000 to 600 takes up to 400 from the free memory, stopping at 0 because the
    // counter is unsigned; growing back adds 400.
    if (paragraphs < memoryTotal) {
        uint32_t given = memoryTotal - paragraphs;
        memoryFree -= std::min(memoryFree, given);
    } else {
        memoryFree += paragraphs - memoryTotal;
    }
    memoryTotal = paragraphs;
    return {};
}

void RecordingSystem::setCtrlBreakChecking(bool on) {
    ctrlBreak = on;
    ctrlBreakHistory.push_back(on);
}

SystemStatus RecordingSystem::execute(const Bytes& program, const Bytes& tail,
                                      const OutsideScreen& screen) {
    executions.push_back({program, tail, screen});
    auto end = childEnds.find(tail);
    lastEnd_ = end == childEnds.end() ? OutsideEnd{} : end->second;
    if (executeStatus.ok() && childAction) childAction(executions.back());
    return executeStatus;
}

System::InputByte RecordingSystem::readStandardInput() {
    if (inputPosition_ >= standardInput.size())
        return {standardInputStaysOpen ? InputByte::State::nothingReady : InputByte::State::atEnd};
    return {InputByte::State::ready, static_cast<uint8_t>(standardInput[inputPosition_++])};
}

System::OpenResult RecordingSystem::openFile(const Bytes& dosName) {
    if (auto failure = openFailures.find(dosName); failure != openFailures.end())
        return {-1, failure->second};
    if (!files.count(dosName)) return {-1, {DosError::fileNotFound}};
    int handle = nextHandle_++;
    // Only the name is kept, so reads see the file's contents as they are at that moment.
    handles_[handle] = {dosName, 0};
    return {handle, {}};
}

System::ReadResult RecordingSystem::readFile(int handle, char* buffer, size_t size) {
    auto open = handles_.find(handle);
    if (open == handles_.end()) return {0, {DosError::invalidHandle}};
    const Bytes& contents = files[open->second.name];
    // The inner min keeps the subtraction from wrapping if the contents have become shorter than
    // the position. At the end the count is 0, with success.
    size_t count =
        std::min(size, contents.size() - std::min(contents.size(), open->second.position));
    std::memcpy(buffer, contents.data() + open->second.position, count);
    open->second.position += count;
    return {count, {}};
}

SystemStatus RecordingSystem::closeFile(int handle) {
    // Erase gives the number removed, so closing a handle twice is an invalid handle.
    return handles_.erase(handle) ? SystemStatus{} : SystemStatus{DosError::invalidHandle};
}

SystemStatus RecordingSystem::deleteFile(const Bytes& dosName) {
    if (auto failure = deleteFailures.find(dosName); failure != deleteFailures.end())
        return failure->second;
    return files.erase(dosName) ? SystemStatus{} : SystemStatus{DosError::fileNotFound};
}

// Answers from `missingFiles` alone: a name not listed there is found, even if `files` lacks it.
SystemStatus RecordingSystem::findFile(const Bytes& dosName) {
    auto missing = missingFiles.find(dosName);
    return missing == missingFiles.end() ? SystemStatus{} : missing->second;
}

}  // namespace vorn

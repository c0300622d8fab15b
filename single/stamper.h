// The single-archive stampers: one flow, `runStamper`, run with one of two constant variants.
#pragma once

#include <utility>

#include "core/process.h"

namespace vorn {

/// How the archiver command line is put together.
enum class CommandForm {
    arj,    // "ARJ C -S -z" logo " " archive
    pkzip,  // "PKZIP -O -z -q " archive " < " logo
};

/// Everything in which VORNARK and VORNPAK differ.
struct StamperVariant {
    ModuleInfo module;
    const char* title;           // the title in the top border
    const char* borderRightEnd;  // title + right end are 43 characters together
    const char* usageLine;
    const char* exampleLine;
    CommandForm form;
};

extern const StamperVariant kVornarkVariant;
extern const StamperVariant kVornpakVariant;

/// The archive part and the logo file name of a non-empty command tail: the archive part runs
/// up to and including the first blank; the rest, untouched, is the logo file name. Without a
/// blank the whole tail is the archive part and the logo file is the default one.
std::pair<Bytes, Bytes> splitArguments(const Bytes& tail);

/// The archiver command line in the variant's form.
Bytes stamperCommand(const StamperVariant& variant, const Bytes& archivePart,
                     const Bytes& logoFileName);

/// The whole program, after startProgram. Does not return.
[[noreturn]] void runStamper(Program& program, const StamperVariant& variant);

}  // namespace vorn

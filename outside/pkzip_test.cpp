// pkzip's words: the command line read into a request, or refused with the program's message.
#include "outside/pkzip.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn::standin {
namespace {

// Needs no archive or standard input, since readPkzipWords looks at nothing but the words.
TEST(Pkzip, WordsBecomeARequestOrARefusal) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        // Empty marks a row that must be refused, and so picks the branch of checks below.
        std::optional<PkzipRequest> request;
        std::string refusal;  // part of the refusal's message
    };
    using Request = PkzipRequest;
    // In the row ending in -O, -o has already set the flag both spellings share, so the fourth
    // word stops the switch loop and becomes the name. In the row starting with -Z, that word
    // matches no spelling and is the name, so A is refused as an extra word before the missing -z
    // is looked at.
    const std::vector<Case> cases = {
        {"the sweep's form", {"-o", "-z", "-q", "SHORT"}, Request{"SHORT", true, true}, ""},
        {"the single stamper's form",
         {"-O", "-z", "-q", "A.ZIP"},
         Request{"A.ZIP", true, true},
         ""},
        {"-z alone", {"-z", "A"}, Request{"A", false, false}, ""},
        {"switches in any order", {"-q", "-z", "-O", "a"}, Request{"a", true, true}, ""},
        {"a name like a switch", {"-o", "-z", "-q", "-Z"}, Request{"-Z", true, true}, ""},
        {"a switch given twice is the name",
         {"-o", "-z", "-q", "-O"},
         Request{"-O", true, true},
         ""},
        {"a name beginning with a dash", {"-z", "-q", "-x"}, Request{"-x", false, true}, ""},
        {"an empty word is a name, not a switch", {"-z", ""}, Request{"", false, false}, ""},
        {"-z in upper case is a name",
         {"-Z", "A"},
         std::nullopt,
         "unexpected word \"A\" after -Z.ZIP"},
        {"nothing", {}, std::nullopt, "no archive name given"},
        {"no name", {"-o", "-z", "-q"}, std::nullopt, "no archive name given"},
        {"no -z", {"-o", "-q", "ARC"}, std::nullopt, "nothing to do without -z"},
        {"a logo name with a blank",
         {"-z", "ARC", "NAME.DOC"},
         std::nullopt,
         "unexpected word \"NAME.DOC\" after ARC.ZIP"},
        {"a switch after the name",
         {"-z", "ARC", "-q"},
         std::nullopt,
         "unknown switch \"-q\" after the archive name; ARC.ZIP left as it was"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PkzipWords read = readPkzipWords(c.words);
        // An ASSERT, because the checks below dereference the request; a mismatch ends the test,
        // leaving later rows unrun.
        ASSERT_EQ(read.request.has_value(), c.request.has_value()) << read.refusal;
        if (c.request) {
            EXPECT_EQ(read.request->archive, c.request->archive);
            EXPECT_EQ(read.request->setTime, c.request->setTime);
            EXPECT_EQ(read.request->quiet, c.request->quiet);
            EXPECT_EQ(read.refusal, "");
        } else {
            // Written as a number because the Status enum is local to pkzip.cpp; callers see just
            // the exit status.
            EXPECT_EQ(read.status, 16);
            EXPECT_NE(read.refusal.find(c.refusal), std::string::npos) << read.refusal;
        }
    }
}

}  // namespace
}  // namespace vorn::standin

// arj's words: the command line read into a request, or refused with the program's message.
#include "outside/arj.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vorn::standin {
namespace {

TEST(ArjRequest, TurnsTheWordsIntoARequestOrARefusal) {
    struct Case {
        const char* name;
        std::vector<std::string_view> words;
        int refusal;
        std::string says;  // part of the refusal's message
        bool setTime = false;
        std::string logo{};
        std::string archive{};
    };
    for (const Case& c : {
             Case{"as VORNALL sends it",
                  {"C", "-S", "-zC:\\LOGO\\MYLOGO.DOC", "ARC"},
                  0,
                  "",
                  true,
                  "C:\\LOGO\\MYLOGO.DOC",
                  "ARC"},
             Case{"lower case, switches after",
                  {"c", "arc.arj", "-zlogo", "-s"},
                  0,
                  "",
                  true,
                  "logo",
                  "arc.arj"},
             Case{"upper-case Z keeps the name's case",
                  {"C", "-ZLogo.Doc", "A"},
                  0,
                  "",
                  false,
                  "Logo.Doc",
                  "A"},
             Case{"-+ taken and ignored", {"c", "-+", "A", "-zL"}, 0, "", false, "L", "A"},
             Case{"a second -S is the archive", {"C", "-S", "-zL", "-S"}, 0, "", true, "L", "-S"},
             Case{"a second -z is the archive", {"C", "-zL", "-Z"}, 0, "", false, "L", "-Z"},
             Case{"-S with more is the archive", {"C", "-zL", "-SX"}, 0, "", false, "L", "-SX"},
             Case{"--HELP is the archive", {"C", "-zL", "--HELP"}, 0, "", false, "L", "--HELP"},
             Case{"no words", {}, 7, "no command given"},
             Case{"another command", {"A", "-zL", "X"}, 7, "unknown command \"A\""},
             Case{"a longer command", {"CC", "-zL", "X"}, 7, "unknown command \"CC\""},
             Case{"no archive", {"C", "-S", "-zL"}, 7, "no archive name given"},
             Case{"no -z", {"C", "-S", "A"}, 7, "A.ARJ: nothing to do without -zLOGO"},
             Case{"-z names nothing", {"C", "-z", "A"}, 7, "A.ARJ: -z names no logo file"},
             Case{"a logo name split in two",
                  {"C", "-zMY", "LOGO.DOC", "A"},
                  7,
                  "unexpected word \"A\" after LOGO.DOC"},
             Case{"an unknown switch is the archive",
                  {"C", "-jzL", "A"},
                  7,
                  "unexpected word \"A\" after -jzL.ARJ"},
         }) {
        SCOPED_TRACE(c.name);
        ArjRequest request = readArjRequest(c.words);
        EXPECT_EQ(request.refusal, c.refusal) << request.message;
        if (c.refusal != 0) {
            EXPECT_NE(request.message.find(c.says), std::string::npos) << request.message;
            continue;
        }
        EXPECT_EQ(request.message, "");
        EXPECT_EQ(request.setTime, c.setTime);
        EXPECT_EQ(request.logo, c.logo);
        EXPECT_EQ(request.archive, c.archive);
    }
}

}  // namespace
}  // namespace vorn::standin

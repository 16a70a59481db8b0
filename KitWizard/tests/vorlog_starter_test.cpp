// Whom Vorlog -waitforparent waits for, by the value of VORLOG_STARTER in its environment.
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorlog_starter.h"
#include "win/process.h"

// Lets gtest name a StarterToWaitFor in failure messages; only the named kind also prints its pid
// and start time.
void PrintTo(const StarterToWaitFor& target, std::ostream* out) {
    using Kind = StarterToWaitFor::Kind;
    *out << (target.kind == Kind::kParent ? "the parent" : target.kind == Kind::kNone ? "none" : "the starter named");
    if (target.kind == Kind::kNamed) *out << " " << target.named.pid << " " << target.named.startTime;
}

namespace {

using Kind = StarterToWaitFor::Kind;

// The value of the entry that a starter puts into Vorlog's environment.
std::string valueNaming(const Starter& starter) {
    const std::string entry = starterEnvironmentEntry(starter);
    // The entry has the form NAME=value, so everything after the first '=' is the value; with no
    // '=' at all, npos + 1 wraps to 0 and the whole entry comes back.
    return entry.substr(entry.find('=') + 1);
}

TEST(VorlogStarterTest, AValueNamesAnotherProcessOnlyInTheStartersExactForm) {
    // The test's parent, with its real start time, is a running process other than this one, so
    // its value must come back as that starter.
    const Starter running{getppid(), win::processStartTime(getppid())};
    // A value naming the process that parses it gives kNone, just as an unusable one does.
    const std::string self = valueNaming(thisProcessAsStarter());
    struct Case {
        std::string value;
        StarterToWaitFor expected;
    };
    // Only a decimal pid, one space and a decimal start time are accepted, with no sign, extra
    // whitespace or trailing text. 2147483647 and 18446744073709551615 are the largest accepted,
    // and one more in either field is refused. "0 0" is refused too.
    for (const Case& c : std::vector<Case>{
             {valueNaming(running), {Kind::kNamed, running}},
             {"2147483647 18446744073709551615", {Kind::kNamed, {2147483647, 18446744073709551615u}}},
             {self, {Kind::kNone}},
             {"", {Kind::kNone}},
             {"abc", {Kind::kNone}},
             {"123", {Kind::kNone}},
             {"123 abc", {Kind::kNone}},
             {"123 100 abc", {Kind::kNone}},
             {"123 100x", {Kind::kNone}},
             {"-5 100", {Kind::kNone}},
             {"+5 100", {Kind::kNone}},
             {"123 -1", {Kind::kNone}},
             {"0 0", {Kind::kNone}},
             {"2147483648 100", {Kind::kNone}},
             {"123 18446744073709551616", {Kind::kNone}},
             {"123  100", {Kind::kNone}},
             {" 123 100", {Kind::kNone}},
             {"123 100\n", {Kind::kNone}},
         }) {
        SCOPED_TRACE("\"" + c.value + "\"");
        // The 2147483647 case comes back kNamed although no running process need have that pid, so
        // whether the named process exists is not checked here.
        EXPECT_EQ(starterToWaitFor(c.value.c_str()), c.expected);
    }
    // A null value, meaning the variable is unset, means waiting for the parent.
    EXPECT_EQ(starterToWaitFor(nullptr), StarterToWaitFor{Kind::kParent});
}

}  // namespace

#include <gtest/gtest.h>

#include <vector>

#include "message_budget.h"

namespace snmpsvc {
namespace {

// What the messages in progress hold together stays within the budget: a connection's new holding takes the place
// of its old one, a refused one leaves it as it was, and a released one is given back.
TEST(MessageBudget, HoldsAllMessagesInProgressWithinTheBudget) {
    enum Kind { Hold, Release };
    struct Step {
        Kind kind;
        int sock;
        size_t octets = 0;  // of a Hold
        bool held = true;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;  // with a budget of 100 octets
    } cases[] = {
        {"the budget filled to the octet", {{Hold, 1, 60}, {Hold, 2, 40}, {Hold, 3, 1, false}}},
        {"a holding that grows", {{Hold, 1, 60}, {Hold, 1, 100}, {Hold, 1, 101, false}, {Hold, 2, 1, false}}},
        {"a holding that shrinks", {{Hold, 1, 90}, {Hold, 1, 10}, {Hold, 2, 90}}},
        {"a refused holding left as it was",
         {{Hold, 1, 60}, {Hold, 1, 120, false}, {Hold, 2, 41, false}, {Hold, 2, 40}}},
        {"a released holding given back",
         {{Hold, 1, 60}, {Hold, 2, 40}, {Release, 1}, {Hold, 3, 60}, {Release, 4}, {Hold, 4, 1, false}}},
    };
    for (const Case& c : cases) {
        MessageBudget budget(100);
        for (size_t index = 0; index < c.steps.size(); ++index) {
            const Step& step = c.steps[index];
            if (step.kind == Release)
                budget.Release(step.sock);
            else
                EXPECT_EQ(budget.Hold(step.sock, step.octets), step.held) << c.what << ", step " << index;
        }
    }
}

}  // namespace
}  // namespace snmpsvc
